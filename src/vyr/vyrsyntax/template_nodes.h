// The template nodes of the native syntax: concatenations, single interpolations and the joins
// of template `for` directives.
#pragma once

// Thread-safety: immutable; safe to share.

#include <vector>

#include "vyr/range.h"
#include "vyr/vyrsyntax/node.h"

namespace ovpolicy::vyr::vyrsyntax {

/// A template: its parts (literal strings, interpolated expressions, `if` conditionals and
/// `for` joins) concatenated into one string. `Parts` is never empty.
class TemplateExpr final : public ExpressionOf<ExprKind::Template> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  TemplateExpr(ExprList parts, NodeRange range) : Parts(parts), SrcSpan(range) {}

  ExprList Parts;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Parts.front()->StartRange(); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override {
    for (const auto& p : Parts) fn(*p);
  }
  /// The depth from the parts, without a walk.
  void UpdateNestingDepth() override { SetNestingDepth(DeepestOf(Parts) + 1); }
  /// Reports whether the template is one literal part.
  bool IsStringLiteral() const;
};

/// A template that is exactly one interpolation; it yields the interpolated value as it is.
class TemplateWrapExpr final : public ExpressionOf<ExprKind::TemplateWrap> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  TemplateWrapExpr(ExprLink wrapped, NodeRange range)
      : Wrapped(std::move(wrapped)), SrcSpan(range) {}

  ExprLink Wrapped;
  NodeRange SrcSpan;
  /// `SrcSpan` as a full range.
  vyr::Range SrcRange() const { return Expand(SrcSpan); }

  vyr::Range Range() const override { return Expand(SrcSpan); }
  vyr::Range StartRange() const override { return Expand(SrcSpan); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override { fn(*Wrapped); }
};

/// A template `for` directive: joins the strings its `ForExpr` produces.
class TemplateJoinExpr final : public ExpressionOf<ExprKind::TemplateJoin> {
 public:
  /// The arena skips its destructor: it holds only links, ranges and plain values.
  static constexpr bool kNothingToDestroy = true;
  explicit TemplateJoinExpr(ExprLink tuple) : Tuple(std::move(tuple)) {}

  ExprLink Tuple;

  vyr::Range Range() const override { return Tuple->Range(); }
  vyr::Range StartRange() const override { return Tuple->StartRange(); }
  void WalkChildNodes(const InternalWalkFunc& fn) const override { fn(*Tuple); }
};

}  // namespace ovpolicy::vyr::vyrsyntax
