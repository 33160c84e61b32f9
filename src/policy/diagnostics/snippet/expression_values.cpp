#include "policy/diagnostics/snippet/expression_values.h"

#include <optional>
#include <string>

#include "policy/lang/sensitive.h"
#include "value/value.h"
#include "vyr/expression.h"
#include "vyr/traversal.h"
#include "vyr/traverse.h"

namespace ovpolicy::policy::diagnostics::snippet {
namespace {

// Root and attribute steps become attribute-name steps, index steps keep their key, splat
// steps are left out.
value::ValuePath TraversalToPath(const vyr::Traversal& t) {
  value::ValuePath path;
  for (const vyr::Traverser& step : t) {
    if (const auto* root = step.AsRoot()) {
      path = path.GetAttr(root->Name);
    } else if (const auto* attr = step.AsAttr()) {
      path = path.GetAttr(attr->Name);
    } else if (const auto* index = step.AsIndex()) {
      path = path.Index(index->Key);
    }
  }
  return path;
}

bool HasSplat(const vyr::Traversal& t) {
  for (const vyr::Traverser& step : t) {
    if (step.AsSplat() != nullptr) return true;
  }
  return false;
}

}  // namespace

std::vector<ExpressionValue> BuildExpressionValues(const vyr::Diagnostic& diag) {
  std::vector<ExpressionValue> out;
  if (diag.Expression == nullptr) return out;
  for (const vyr::Traversal& t : diag.Expression->Variables()) {
    // A splat step cannot be resolved as a step of an absolute traversal; such a variable has
    // no single value to show.
    if (t.IsRelative() || HasSplat(t)) continue;
    vyr::ValueResult r = vyr::TraverseAbs(t, diag.EvalContext.get());
    if (r.Diags.HasErrors()) continue;
    value::TypedValue shown = lang::Contains(r.Value, lang::Sensitive().Text())
                                  ? value::StringVal(lang::kSensitiveValueText)
                                  : std::move(r.Value);
    out.push_back(ExpressionValue{TraversalToPath(t), std::move(shown)});
  }
  return out;
}

}  // namespace ovpolicy::policy::diagnostics::snippet
