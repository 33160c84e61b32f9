/*
 * The parts of graph preparation that do not depend on its template types: diagnostics for
 * leftover content and graph errors, and the namer that shortens keys in messages.
 */
#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/framework/framework.h"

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
  // Two paths per file; a directory shared by several files repeats here and KeyNamer drops the
  // copies.
  paths.reserve(files.size() * 2);
  for (const auto& entry : files) {
    paths.push_back(entry.first.Path);
    paths.push_back(entry.first.PolicySetDirPath);
  }
  return KeyNamer(std::move(paths));
}

}  // namespace ovpolicy::policy::runtime::framework::prepare_internal
