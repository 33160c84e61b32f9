#include "policy/schemavalidate/reads.h"

#include <vector>

#include "policy/runtime/expression_refs.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "policy/schemavalidate/schema_traversal.h"
#include "value/typed_value.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/traversal_view.h"

namespace ovpolicy::policy::schemavalidate {
namespace {

// Adds what traversal `t` reads of a schema root to `reads`.
void AddTraversal(vyr::vyrsyntax::TraversalView t, SchemaReads& reads) {
  if (t.IsRelative() || !IsSchemaRoot(t.RootName())) return;
  if (t.size() < 2) {
    reads.Whole = true;
    return;
  }
  if (t.Kind(1) == vyr::vyrsyntax::StepKind::Attr) {
    reads.Attributes.insert(std::string(t.Name(1)));
    return;
  }
  if (t.Kind(1) == vyr::vyrsyntax::StepKind::Index && t.Key(1).IsKnown() && !t.Key(1).IsNull() &&
      t.Key(1).Type() == value::ValueType::String()) {
    reads.Attributes.emplace(t.Key(1).AsString());
    return;
  }
  reads.Whole = true;
}

// Adds what `exprs` read of a schema root to `reads` (absent expressions are skipped).
void AddExpressions(const std::vector<vyr::ExpressionPtr>& exprs, SchemaReads& reads) {
  for (const auto& expr : exprs) {
    if (!expr) continue;
    for (const auto& t : expr->Variables()) AddTraversal(t, reads);
    if (reads.Whole) return;
  }
}

bool SameType(const value::ValueType* a, const value::ValueType* b) {
  return a != nullptr && b != nullptr && *a == *b;
}

}  // namespace

SchemaReads ReadsOf(const std::vector<vyr::ExpressionPtr>& exprs) {
  SchemaReads reads;
  AddExpressions(exprs, reads);
  return reads;
}

void PolicyExpressionRefs(const runtime::PolicyNode& policy,
                          std::vector<const runtime::ExpressionRefs*>& out) {
  auto add = [&](const runtime::ExpressionRefs* refs) {
    if (refs != nullptr) out.push_back(refs);
  };
  for (const auto& local : policy.GetLocals()) add(&local->Refs());
  const runtime::PolicyRefs& refs = policy.Refs();
  add(refs.Filter.get());
  for (const auto& cond : refs.Conditions) {
    add(cond.Condition.get());
    add(cond.InfoMessage.get());
    add(cond.ErrorMessage.get());
  }
  add(refs.EnforceLevelExpr.get());
}

namespace {

template <class Traversals>
bool AnyReadsSchemaRoot(const Traversals& variables) {
  for (const auto& item : variables) {
    const vyr::vyrsyntax::TraversalView t(item);
    if (!t.IsRelative() && IsSchemaRoot(t.RootName())) return true;
  }
  return false;
}

}  // namespace

bool ReadsSchemaRoot(const std::vector<vyr::Traversal>& variables) {
  return AnyReadsSchemaRoot(variables);
}

bool ReadsSchemaRoot(const runtime::VariableList& variables) {
  return AnyReadsSchemaRoot(variables);
}

SchemaReads PolicyReads(const std::vector<PolicyExpressionSet>& sets) {
  SchemaReads reads;
  std::vector<const runtime::ExpressionRefs*> known;  // of one set at a time
  for (const auto& set : sets) {
    if (!set.Policy) {
      AddExpressions(set.Expressions, reads);
    } else {
      // The expressions of `PolicyExpressions`: own locals, filter, enforce blocks, level.
      known.clear();
      PolicyExpressionRefs(*set.Policy, known);
      for (const runtime::ExpressionRefs* refs : known) {
        for (const auto& t : refs->Variables()) AddTraversal(t, reads);
      }
    }
    if (reads.Whole) break;
  }
  return reads;
}

bool SameForReads(const SchemaReads& reads, const value::ValueType& a, const value::ValueType& b) {
  if (a == b) return true;
  if (reads.Whole || !a.IsObject() || !b.IsObject()) return false;
  // A name that either type lacks would be reported with suggestions drawn from all the other
  // attribute names, so it counts only when both have it.
  for (const auto& name : reads.Attributes) {
    if (!SameType(a.AttributeType(name), b.AttributeType(name))) return false;
    if (a.IsOptionalAttribute(name) != b.IsOptionalAttribute(name)) return false;
  }
  return true;
}

}  // namespace ovpolicy::policy::schemavalidate
