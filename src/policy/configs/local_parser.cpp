#include "policy/configs/local_parser.h"

#include <functional>
#include <utility>

#include "policy/configs/body_parts.h"
#include "policy/diagnostics/builder.h"
#include "policy/types/evaluate_result.h"

namespace ovpolicy::policy::configs {
namespace {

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
  for (const auto& attr : InSourceOrder(attrs.Attributes)) {
    out.Locals.push_back(std::make_shared<runtime::LocalExpression>(
        address(addrs::Local(attr->Name)), attr->NameRange, attr->Expr));
  }
  return out;
}

}  // namespace

LocalsResult ParseLocals(const vyr::Block& block, const addrs::ResourcePolicy* policy,
                         const framework::File& file) {
  return ReadLocals(block, [&](const addrs::Local& l) { return l.Absolute(file, policy); });
}

LocalsResult ParseLocalsForProvider(const vyr::Block& block, const addrs::ProviderPolicy& policy,
                                    const framework::File& file) {
  return ReadLocals(block,
                    [&](const addrs::Local& l) { return l.AbsoluteForProvider(file, policy); });
}

LocalsResult ParseLocalsForModule(const vyr::Block& block, const addrs::ModulePolicy& policy,
                                  const framework::File& file) {
  return ReadLocals(block,
                    [&](const addrs::Local& l) { return l.AbsoluteForModule(file, policy); });
}

vyr::Diagnostics CheckFileScopeReferences(const runtime::LocalExpression& local,
                                          const framework::File& file) {
  vyr::Diagnostics out;
  for (const vyr::Traversal& t : local.Refs().Variables()) {
    if (t.IsRelative()) continue;
    const std::string& root = t.RootName();
    if (root != "attrs" && root != "prior_attrs") continue;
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

ParseResult LocalParser::Parse(const trace::Context&, const framework::File& file,
                               PolicyFiles& data, const vyr::BodyPtr& body) {
  PolicyFile& set = data.Get(file);
  ParseResult out;
  const vyr::Blocks blocks = TakeBlocks(body, TopSchema(), out);
  for (const auto& block : blocks) {
    LocalsResult locals = ParseLocals(*block, nullptr, file);
    out.Diags.Extend(locals.Diags);
    for (const auto& local : locals.Locals) {
      out.Diags.Extend(CheckFileScopeReferences(*local, file));
      runtime::ParentKeys parents = local->Parents();
      out.Diags.Extend(parents.Diags);
      const std::string& name = local->Address.Local.Name;
      if (auto prev = set.Locals.find(name); prev != set.Locals.end()) {
        out.Diags.Append(policy::diagnostics::Error("Duplicate local expression")
                             .WithDetailf("The local expression %q is already defined at %s.",
                                          "local." + name, prev->second.String())
                             .WithSubject(local->Range)
                             .WithPolicySetInfo(&file)
                             .Build());
        continue;
      }
      set.Locals.emplace(name, local->Range);
      Node node;
      node.Impl = local;
      node.Parents = std::move(parents.Keys);
      node.Source = local->Range;
      out.Nodes.emplace_back(local->Address.String(), std::move(node));
    }
  }
  return out;
}

vyr::Diagnostics LocalShadowingValidator::Validate(const PolicyFiles& data) {
  vyr::Diagnostics out;
  for (const auto& [dir, set] : data.Files) {
    for (const PolicyLocal& local : set->PolicyLocals) {
      auto found = set->Locals.find(local.Local.Name);
      if (found == set->Locals.end()) continue;
      out.Append(policy::diagnostics::Error("Duplicate local expression")
                     .WithDetailf("The policy-scoped local %q conflicts with a policy set level "
                                  "local already defined at %s.",
                                  "local." + local.Local.Name, found->second.String())
                     .WithSubject(local.Range)
                     .WithPolicySetInfo(&local.File)
                     .Build());
    }
  }
  return out;
}

}  // namespace ovpolicy::policy::configs
