/*
 * Checks that the static readings of an expression (traversal, keyword, list, map, call) agree
 * with each other and with the source text. Each reading other than the keyword either succeeds
 * with no diagnostics or is refused with exactly one error. Sub-expressions that a list, map or
 * call hands out join a work list and get the same checks, until the list is empty or the caller's
 * budget is spent. A separate check covers the variables an expression reports.
 */
#include "static_view_checks.h"

#include <string>
#include <vector>

#include "check.h"
#include "vyr/static_expr.h"

namespace ovpolicy::fuzz {

namespace {

// Steps match only when they are of the same kind, so an attribute step differs from an index step
// even if both say "b". A splat compares its nested traversals through SameTraversal, which calls
// back here.
bool SameStep(const vyr::Traverser& a, const vyr::Traverser& b) {
  if (const auto* x = a.AsRoot()) return b.AsRoot() != nullptr && b.AsRoot()->Name == x->Name;
  if (const auto* x = a.AsAttr()) return b.AsAttr() != nullptr && b.AsAttr()->Name == x->Name;
  if (const auto* x = a.AsIndex())
    return b.AsIndex() != nullptr && b.AsIndex()->Key.RawEquals(x->Key);
  return b.AsSplat() != nullptr && SameTraversal(a.AsSplat()->Each, b.AsSplat()->Each);
}

// A refused view: exactly one diagnostic, an error.
void ExpectRefused(const vyr::Diagnostics& diags, std::string_view what) {
  Expect(diags.size() == 1 && diags.HasErrors(), what);
}

// The views of one expression; the expressions they hand out go to `next`.
void ExpectViewsOf(const vyr::Expression& expr, const SourceText& text,
                   std::vector<vyr::ExpressionPtr>& next) {
  const vyr::Range whole = expr.Range();
  text.ExpectRange(whole);

  vyr::AbsTraversalResult trav = vyr::AbsTraversalForExpr(expr);
  if (trav.Traversal) {
    Expect(trav.Diags.empty(), "a traversal view reports nothing");
    Expect(!trav.Traversal->IsRelative(), "a traversal view is absolute");
    text.ExpectWithin(trav.Traversal->SourceRange(), whole, "a traversal lies in its expression");
  } else {
    ExpectRefused(trav.Diags, "a refused traversal view reports one error");
  }
  // An empty keyword means the expression is not one, and nothing more is asked. For `foo.bar` the
  // traversal has two steps, so a non-empty keyword would fail here.
  const std::string keyword = vyr::ExprAsKeyword(expr);
  if (!keyword.empty()) {
    Expect(trav.Traversal && trav.Traversal->size() == 1 && trav.Traversal->RootName() == keyword,
           "a keyword is a one-step traversal of that name");
  }

  vyr::ExprListResult list = vyr::ExprList(expr);
  if (list.List) {
    Expect(list.Diags.empty(), "a list view reports nothing");
    for (const vyr::ExpressionPtr& e : *list.List) {
      // Only containment is checked here; the element's own lines and columns are checked once it
      // leaves the work list.
      text.ExpectWithin(e->Range(), whole, "a list element lies in its list");
      next.push_back(e);
    }
  } else {
    ExpectRefused(list.Diags, "a refused list view reports one error");
  }

  vyr::ExprMapResult map = vyr::ExprMap(expr);
  if (map.Pairs) {
    Expect(map.Diags.empty(), "a map view reports nothing");
    for (const vyr::KeyValuePair& kv : *map.Pairs) {
      text.ExpectWithin(kv.Key->Range(), whole, "a map key lies in its map");
      text.ExpectWithin(kv.Value->Range(), whole, "a map value lies in its map");
      next.push_back(kv.Key);
      next.push_back(kv.Value);
    }
  } else {
    ExpectRefused(map.Diags, "a refused map view reports one error");
  }

  vyr::ExprCallResult call = vyr::ExprCall(expr);
  if (call.Call) {
    Expect(call.Diags.empty(), "a call view reports nothing");
    Expect(!call.Call->Name.empty(), "a call has a name");
    text.ExpectWithin(call.Call->NameRange, whole, "a call's name lies in the call");
    text.ExpectWithin(call.Call->ArgsRange, whole, "a call's arguments lie in the call");
    // Equal offsets pass: a name ending at byte 3 may have arguments starting at byte 3.
    Expect(call.Call->NameRange.End.Byte <= call.Call->ArgsRange.Start.Byte,
           "a call's arguments follow its name");
    for (const vyr::ExpressionPtr& e : call.Call->Arguments) {
      text.ExpectWithin(e->Range(), whole, "an argument lies in its call");
      next.push_back(e);
    }
  } else {
    ExpectRefused(call.Diags, "a refused call view reports one error");
  }
}

}  // namespace

// Source ranges are not compared, so equal traversals may come from different places.
bool SameTraversal(const vyr::Traversal& a, const vyr::Traversal& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameStep(a[i], b[i])) return false;
  }
  return true;
}

// `budget` counts expressions and is lowered in place, so calls sharing it share one limit. With
// 3, the root and at most two handed-out expressions are checked.
void ExpectStaticViews(const vyr::Expression& expr, const SourceText& text, std::size_t& budget) {
  if (budget == 0) return;
  --budget;
  std::vector<vyr::ExpressionPtr> todo;
  ExpectViewsOf(expr, text, todo);
  // The expressions handed out nest as deep as the source: a work list, not recursion.
  while (!todo.empty() && budget > 0) {
    vyr::ExpressionPtr e = std::move(todo.back());
    todo.pop_back();
    --budget;
    ExpectViewsOf(*e, text, todo);
  }
}

void ExpectVariables(const vyr::Expression& expr, const SourceText& text) {
  for (const vyr::Traversal& t : expr.Variables()) {
    Expect(!t.IsRelative(), "a variable is an absolute traversal");
    text.ExpectRange(t.SourceRange());
  }
}

}  // namespace ovpolicy::fuzz
