#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "policy/runtime/framework/framework.h"
#include "workpool/pool.h"

namespace ovpolicy::policy::runtime::framework::prepare_internal {

vyr::Diagnostics LeftoverDiagnostics(const vyr::Body& body) {
  return body.Content(vyr::BodySchema{}).Diags;
}

vyr::DiagnosticPtr GraphDiagnostic(GraphErrorText text, const std::optional<vyr::Range>& subject) {
  return vyr::MakeDiagnostic(vyr::DiagError, std::move(text.Summary), std::move(text.Detail),
                             subject);
}

KeyNamer NamerFor(const FileMap& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size() * 2);
  for (const auto& entry : files) {
    paths.push_back(entry.first.Path);
    paths.push_back(entry.first.PolicySetDirPath);
  }
  return KeyNamer(std::move(paths));
}

namespace {

/// The most pooled threads the splitting runs on, as many as the file parser uses.
constexpr std::size_t kSplitThreads = 8;

FileSplits SplitOne(const vyr::BodyPtr& start, const std::vector<SplitStep>& steps) {
  FileSplits out;
  out.ByParser.resize(steps.size());
  vyr::BodyPtr body = start;
  for (std::size_t p = 0; p < steps.size(); ++p) {
    if (steps[p].Skip) continue;
    if (steps[p].Schema == nullptr) return out;
    vyr::PartialContentResult split = body->PartialContent(*steps[p].Schema);
    vyr::BodyPtr next = split.Remain != nullptr ? split.Remain : body;
    out.ByParser[p] = {std::move(body), std::move(split)};
    body = std::move(next);
  }
  out.Leftover = LeftoverDiagnostics(*body);
  out.LeftoverOf = std::move(body);
  return out;
}

}  // namespace

std::vector<FileSplits> SplitAhead(const FileMap& files, const std::vector<SplitStep>& steps) {
  if (files.size() < kSplitAheadFiles) return {};
  std::vector<const vyr::BodyPtr*> bodies;
  bodies.reserve(files.size());
  for (const auto& entry : files) {
    bodies.push_back(entry.second != nullptr && entry.second->Body != nullptr ? &entry.second->Body
                                                                              : nullptr);
  }
  std::vector<FileSplits> out(files.size());
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  workpool::RunBounded(out.size(), std::min(cores, kSplitThreads), [&](std::size_t i) {
    if (bodies[i] == nullptr) return;
    try {
      out[i] = SplitOne(*bodies[i], steps);
    } catch (...) {
      out[i] = {};
    }
  });
  return out;
}

}  // namespace ovpolicy::policy::runtime::framework::prepare_internal
