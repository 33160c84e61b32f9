/*
 * Builds policy nodes from a short policy source and evaluates them in one graph, so that a test
 * can state its policies as text. Reading goes from the parsed file through its top-level blocks
 * into the body of each policy block, and the diagnostics of these steps collect in one list while
 * reading goes on with whatever could be read. The file record is filled before the blocks are
 * read because the addresses are made from it. The walk then adds the nodes, joins them by address
 * text, runs the graph over the caller's evaluation data and closes that data.
 */
#include "policy/runtime/testing/policy_fixture.h"

#include <algorithm>
#include <utility>

#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/referenceable.h"
#include "vyr/body.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime::testing {
namespace {

// The attributes of a `locals` body in source order.
std::vector<std::shared_ptr<const vyr::Attribute>> AttributesInOrder(const vyr::Body& body,
                                                                     vyr::Diagnostics& diags) {
  auto attrs = body.JustAttributes();
  diags.Extend(attrs.Diags);
  std::vector<std::shared_ptr<const vyr::Attribute>> out;
  for (const auto& [name, attr] : attrs.Attributes) out.push_back(attr);
  // The attributes come keyed by name, so iterating them need not follow the source. Sorting by
  // start byte restores it: `b` at byte 10 goes before `a` at byte 20.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a->Range.Start.Byte < b->Range.Start.Byte; });
  return out;
}

// Gives null for an absent attribute, which is how ReadBody tells that an optional part was left
// out.
vyr::ExpressionPtr Expr(const vyr::Attributes& attrs, const std::string& name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : it->second->Expr;
}

// Neither attribute is required, so a policy without them still reads and keeps null expressions
// for both.
const vyr::BodySchema& PolicySchema() {
  static const vyr::BodySchema schema{{{"filter", false}, {"enforcement_level", false}},
                                      {{"locals", {}}, {"enforce", {}}}};
  return schema;
}

const vyr::BodySchema& EnforceSchema() {
  static const vyr::BodySchema schema{
      {{"condition", true}, {"info_message", false}, {"error_message", false}}, {}};
  return schema;
}

// The body of one policy block; `owner` makes the address of each own local.
template <class Owner>
PolicyBody ReadBody(const vyr::Block& block, Owner owner, vyr::Diagnostics& diags) {
  PolicyBody body;
  body.Range = block.DefRange;
  auto content = block.Body->Content(PolicySchema());
  diags.Extend(content.Diags);
  // The body returned here has its range but no expressions, and the caller still makes a policy
  // node from it.
  if (!content.Content) return body;
  body.Filter = Expr(content.Content->Attributes, "filter");
  body.EnforceLevelExpr = Expr(content.Content->Attributes, "enforcement_level");
  for (const auto& inner : content.Content->Blocks) {
    if (inner->Type == "locals") {
      for (const auto& attr : AttributesInOrder(*inner->Body, diags)) {
        body.Locals.push_back(std::make_shared<LocalExpression>(owner(addrs::Local(attr->Name)),
                                                                attr->NameRange, attr->Expr));
      }
      continue;
    }
    auto enforce = inner->Body->Content(EnforceSchema());
    diags.Extend(enforce.Diags);
    if (!enforce.Content) continue;
    EnforceCondition cond;
    cond.Condition = Expr(enforce.Content->Attributes, "condition");
    cond.InfoMessage = Expr(enforce.Content->Attributes, "info_message");
    cond.ErrorMessage = Expr(enforce.Content->Attributes, "error_message");
    cond.Range = inner->DefRange;
    // A block without a condition is dropped, so each entry of Conditions has a non-null condition
    // expression.
    if (cond.Condition) body.Conditions.push_back(std::move(cond));
  }
  return body;
}

}  // namespace

PolicyFixture ReadPolicyFixture(std::string_view src, std::string path, std::string setDir,
                                std::string setName) {
  PolicyFixture out;
  auto parsed = vyr::vyrsyntax::ParseConfig(src, path, vyr::kInitialPos);
  out.Diags = std::move(parsed.Diags);
  out.File.Path = path;
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is the name:
  // "a/b.vyr" gives "b.vyr", and "b.vyr" stays as it is.
  out.File.Name = path.substr(path.rfind('/') + 1);
  out.File.Content = parsed.File;
  out.File.PolicySetName = std::move(setName);
  out.File.PolicySetDirPath = std::move(setDir);
  if (!parsed.File) return out;
  static const vyr::BodySchema top{{},
                                   {{"locals", {}},
                                    {"resource_policy", {"type", "name"}},
                                    {"provider_policy", {"type", "name"}},
                                    {"module_policy", {"source", "name"}}}};
  auto content = parsed.File->Body->Content(top);
  out.Diags.Extend(content.Diags);
  if (!content.Content) return out;
  const framework::File& file = out.File;
  // The copy is taken once the record is complete, since later changes to out.File would not reach
  // it. The local addresses share this one copy.
  const auto shared = std::make_shared<const framework::File>(out.File);
  for (const auto& block : content.Content->Blocks) {
    if (block->Type == "locals") {
      for (const auto& attr : AttributesInOrder(*block->Body, out.Diags)) {
        // The null owner marks a local of the set itself, as opposed to one declared inside a
        // policy block.
        out.SetLocals.push_back(std::make_shared<LocalExpression>(
            addrs::Local(attr->Name).Absolute(shared, nullptr), attr->NameRange, attr->Expr));
      }
    } else if (block->Labels.size() != 2) {
      continue;  // the schema's diagnostic says why
    } else if (block->Type == "resource_policy") {
      addrs::ResourcePolicy p{block->Labels[0], block->Labels[1]};
      // One owner object serves the addresses of all locals in this block. The lambda captures it
      // by reference, which holds because ReadBody calls the lambda only before it returns.
      auto owner = std::make_shared<const addrs::ResourcePolicy>(p);
      auto body = ReadBody(
          *block, [&](const addrs::Local& l) { return l.Absolute(shared, owner); }, out.Diags);
      out.Policies.push_back(std::make_shared<ResourcePolicy>(p.Absolute(file), std::move(body)));
    } else if (block->Type == "provider_policy") {
      addrs::ProviderPolicy p{block->Labels[0], block->Labels[1]};
      auto owner = std::make_shared<const addrs::ProviderPolicy>(p);
      auto body = ReadBody(
          *block, [&](const addrs::Local& l) { return l.AbsoluteForProvider(shared, owner); },
          out.Diags);
      out.Policies.push_back(std::make_shared<ProviderPolicy>(p.Absolute(file), std::move(body)));
    } else {
      addrs::ModulePolicy p{block->Labels[0], block->Labels[1]};
      auto owner = std::make_shared<const addrs::ModulePolicy>(p);
      auto body = ReadBody(
          *block, [&](const addrs::Local& l) { return l.AbsoluteForModule(shared, owner); },
          out.Diags);
      out.Policies.push_back(std::make_shared<ModulePolicy>(p.Absolute(file), std::move(body)));
    }
  }
  return out;
}

FixtureWalk WalkFixture(const trace::Context& ctx, const PolicyFixture& fixture,
                        EvaluationData& data) {
  EvalGraph graph;
  // Edges are held back until every node is in the graph. A local may name one declared further
  // down, and joining during the first loop would skip that parent as not found.
  std::vector<std::pair<std::string, ParentKeys>> edges;
  for (const auto& local : fixture.SetLocals) {
    (void)graph.AddNode(local->Address.String(), local);
    edges.emplace_back(local->Address.String(), local->Parents());
  }
  for (const auto& policy : fixture.Policies) {
    (void)graph.AddNode(policy->PolicyAddress(), policy);
    edges.emplace_back(policy->PolicyAddress(), policy->Parents());
  }
  for (const auto& [key, parents] : edges) {
    for (const auto& parent : parents.Keys) {
      // The edge runs from the parent to the node that names it, so the parent is evaluated first.
      // A parent the graph does not hold gets no edge, and its value has to be in `data` already.
      if (graph.NodeImpl(parent)) (void)graph.Connect(parent, key);
    }
  }
  FixtureWalk out;
  out.Failed = graph.Walk(ctx, &data);
  // Closing comes after the walk, because the walk is what fills `data`.
  out.Details = data.CloseWithDetails();
  return out;
}

}  // namespace ovpolicy::policy::runtime::testing
