/*
 * Reads `locals` blocks into `LocalExpression` objects, both for a whole policy set and for the
 * policies that own them. A top-level block goes through `ReadTopLocals`, either early on behalf
 * of `ReadAhead` or on demand in `Parse`; `Parse` then enters each local in the set by name and
 * makes its node. That split keeps the work that touches shared `PolicyFiles` state in `Parse`.
 * `LocalShadowingValidator` needs the finished sets, since it compares the locals recorded for
 * policies with the set-level ones.
 */
#include "policy/configs/local_parser.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/configs/body_parts.h"
#include "policy/configs/file_records.h"
#include "policy/configs/read_ahead.h"
#include "policy/diagnostics/builder.h"
#include "policy/types/evaluate_result.h"
#include "vyr/vyrsyntax/traversal_view.h"

namespace ovpolicy::policy::configs {
namespace {

// `locals` blocks take no labels; the names come from the attributes inside.
const vyr::BodySchema& TopSchema() {
  static const vyr::BodySchema schema{{}, {{"locals", {}}}};
  return schema;
}

// The locals of `block`, each addressed by `address`.
LocalsResult ReadLocals(const vyr::Block& block,
                        const std::function<addrs::AbsoluteLocal(const addrs::Local&)>& address) {
  LocalsResult out;
  auto attrs = block.Body->JustAttributes();
  out.Diags = std::move(attrs.Diags);
  // The attributes come keyed by name, so they are put in source order first; the order decides
  // which local `Parse` keeps when names clash, and the order of nodes and errors.
  const auto ordered = InSourceOrder(attrs.Attributes);
  out.Locals.reserve(ordered.size());
  for (const auto& attr : ordered) {
    // Just the expression is stored, not a value: nothing is evaluated while reading.
    out.Locals.push_back(std::make_shared<runtime::LocalExpression>(
        address(addrs::Local(attr->Name)), attr->NameRange, attr->Expr));
  }
  return out;
}

}  // namespace

// The policy address is copied once into a shared owner that the block's locals are addressed
// with, so the caller's `policy` may go away afterwards. A null `policy` gives a null owner, which
// marks a set-level local. The lambda captures by reference, which holds because `ReadLocals`
// calls it before returning.
LocalsResult ParseLocals(const vyr::Block& block, const addrs::ResourcePolicy* policy,
                         const SharedFile& file) {
  auto owner = policy != nullptr ? std::make_shared<const addrs::ResourcePolicy>(*policy) : nullptr;
  return ReadLocals(block, [&](const addrs::Local& l) { return l.Absolute(file, owner); });
}

// Same scheme as `ParseLocals`, but the policy is a reference because these locals have an owner
// in every case.
LocalsResult ParseLocalsForProvider(const vyr::Block& block, const addrs::ProviderPolicy& policy,
                                    const SharedFile& file) {
  auto owner = std::make_shared<const addrs::ProviderPolicy>(policy);
  return ReadLocals(block,
                    [&](const addrs::Local& l) { return l.AbsoluteForProvider(file, owner); });
}

LocalsResult ParseLocalsForModule(const vyr::Block& block, const addrs::ModulePolicy& policy,
                                  const SharedFile& file) {
  auto owner = std::make_shared<const addrs::ModulePolicy>(policy);
  return ReadLocals(block, [&](const addrs::Local& l) { return l.AbsoluteForModule(file, owner); });
}

// Only the root of a traversal counts. A local using `attrs.size` and `prior_attrs.size` gets two
// errors, each at its own traversal, while `local.attrs` gets none because its root is `local`.
vyr::Diagnostics CheckFileScopeReferences(const runtime::LocalExpression& local,
                                          const framework::File& file) {
  vyr::Diagnostics out;
  for (const vyr::vyrsyntax::TraversalView t : local.Refs().Variables()) {
    // Skipped before `RootName` is asked for, as a relative traversal does not start at a named
    // root.
    if (t.IsRelative()) continue;
    const std::string_view rootName = t.RootName();
    if (rootName != "attrs" && rootName != "prior_attrs") continue;
    const vyr::StepName root(rootName);
    out.Append(policy::diagnostics::Error("Invalid reference")
                   .WithDetailf("%s cannot be referenced in a file-level local. It is only "
                                "available inside resource_policy, provider_policy, and "
                                "module_policy blocks; move this local into the policy blocks "
                                "that use it.",
                                root)
                   .WithSubject(t.SourceRange())
                   .WithEvaluateResult(types::EvaluateResult::Error)
                   .WithPolicySetInfo(&file)
                   .Build());
  }
  return out;
}

namespace detail {
// Holds the finished reading of one block so that it can be handed from the read-ahead to `Parse`.
// The header only declares it, which keeps its layout private to this code.
struct LocalsRead {
  // What one local needs of nothing but its block and file.
  struct One {
    vyr::Diagnostics ScopeDiags;  // of CheckFileScopeReferences
    // `Parse` reports the diagnostics in here and moves the keys into the node.
    runtime::ParentKeys Parents;
    // The node's key in the graph, the address as text.
    std::string Key;
  };
  LocalsResult Locals;
  // Must stay as long as `Locals.Locals` and in the same order, since `Parse` reads both with one
  // index.
  std::vector<One> PerLocal;  // by index in `Locals.Locals`
};
}  // namespace detail

namespace {

// Reading one top-level `locals` block: everything that depends on nothing but the block and
// its file.
detail::LocalsRead ReadTopLocals(const vyr::Block& block, const SharedFile& file) {
  // The null policy is what makes these set-level locals.
  detail::LocalsRead read{ParseLocals(block, nullptr, file), {}};
  read.PerLocal.reserve(read.Locals.Locals.size());
  for (const auto& local : read.Locals.Locals) {
    read.PerLocal.push_back(
        {CheckFileScopeReferences(*local, *file), local->Parents(), local->Address.String()});
  }
  return read;
}

}  // namespace

// `records` must not be null: `Parse` and `ReadAhead` use it without a check.
LocalParser::LocalParser(std::shared_ptr<FileRecords> records) : records_(std::move(records)) {}

void LocalParser::ReadAhead(const framework::FileMap& files) {
  // The copies have to be complete before the callback below runs, because `Find` may be called
  // from several threads only while `MakeAll` and `Of` are idle.
  if (files.size() >= kReadAheadFiles) records_->MakeAll(files);
  // Through a const reference the callback can reach `Find` alone, the one const lookup of
  // `FileRecords`.
  const FileRecords& made = *records_;
  reads_ = ReadAheadBlocks<detail::LocalsRead>(
      files, TopSchema(),
      [&made](const vyr::Block& block, const framework::File& file)
          -> std::optional<detail::LocalsRead> { return ReadTopLocals(block, made.Find(file)); });
}

ParseResult LocalParser::Parse(const trace::Context&, const framework::File& file,
                               PolicyFiles& data, const vyr::BodyPtr& body) {
  PolicyFile& set = data.Get(file);
  ParseResult out;
  const vyr::Blocks blocks = TakeBlocks(body, TopSchema(), out);
  for (const auto& block : blocks) {
    // Empty when `ReadAhead` has not run or holds nothing for this block; the block is then read
    // here. `Of` may add to the records at this point, as parsing runs on one thread.
    std::optional<detail::LocalsRead> ahead =
        reads_ != nullptr ? reads_->Take(file, *block) : std::nullopt;
    detail::LocalsRead read = ahead ? std::move(*ahead) : ReadTopLocals(*block, records_->Of(file));
    const LocalsResult& locals = read.Locals;
    out.Diags.Extend(locals.Diags);
    // Room for the block's nodes at once: a large block's list does not grow to twice its size.
    const std::size_t need = out.Nodes.size() + locals.Locals.size();
    // Doubling matters for small blocks: with 8 nodes in a capacity of 8, a block of 3 reserves 16
    // rather than 11, so a run of small blocks does not reallocate each time. A block of 100
    // reserves exactly 108.
    if (need > out.Nodes.capacity()) out.Nodes.reserve(std::max(need, 2 * out.Nodes.capacity()));
    for (std::size_t i = 0; i < locals.Locals.size(); ++i) {
      const runtime::LocalExpressionPtr& local = locals.Locals[i];
      detail::LocalsRead::One& one = read.PerLocal[i];
      out.Diags.Extend(one.ScopeDiags);
      runtime::ParentKeys& parents = one.Parents;
      out.Diags.Extend(parents.Diags);
      const std::string& name = local->Address.Local.Name;
      // The lookup spans the set, not just this block, and the first local of a name stays. A
      // later one gets no node, though its scope and parent errors are already reported above.
      if (auto prev = set.Locals.find(name); prev != set.Locals.end()) {
        out.Diags.Append(policy::diagnostics::Error("Duplicate local expression")
                             .WithDetailf("The local expression %q is already defined at %s.",
                                          "local." + name, prev->second->Range.String())
                             .WithSubject(local->Range)
                             .WithPolicySetInfo(&file)
                             .Build());
        continue;
      }
      // The set and the node share one `LocalExpression`; it is not copied.
      set.Locals.emplace(name, local);
      Node node;
      node.SetImpl(local);
      node.Parents = std::move(parents.Keys);
      node.Source = local->Range;
      out.Nodes.emplace_back(std::move(one.Key), std::move(node));
    }
  }
  return out;
}

// Run this after the last file is parsed, since the set-level local may stand in a file read after
// the policy's. Names are compared within one set only, and two policies that each own a local `x`
// do not conflict unless the set has an `x` too.
vyr::Diagnostics LocalShadowingValidator::Validate(const PolicyFiles& data) {
  vyr::Diagnostics out;
  for (const auto& [dir, set] : data.Files) {
    for (const PolicyLocal& local : set->PolicyLocals) {
      auto found = set->Locals.find(local.Local.Name);
      if (found == set->Locals.end()) continue;
      out.Append(policy::diagnostics::Error("Duplicate local expression")
                     .WithDetailf("The policy-scoped local %q conflicts with a policy set level "
                                  "local already defined at %s.",
                                  "local." + local.Local.Name, found->second->Range.String())
                     .WithSubject(local.Range)
                     .WithPolicySetInfo(local.File.get())
                     .Build());
    }
  }
  return out;
}

}  // namespace ovpolicy::policy::configs
