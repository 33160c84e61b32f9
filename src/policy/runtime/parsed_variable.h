// One variable of a policy expression and what it refers to, and the reference-table keys.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/addrs/referenceable.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"
#include "vyr/traversal.h"
#include "vyr/vyrsyntax/traversal_view.h"

// Thread-safety: immutable once made by the expression references that hold them; share freely.
namespace ovpolicy::policy::runtime {

class ExpressionRefs;

/// The kind of a referenceable address, part of a reference-table key.
using ReferenceKind = addrs::ReferenceableKind;

/// A key of the reference table: two addresses are one key when kind and name are equal.
struct ReferenceKey {
  ReferenceKind Kind;
  std::string Name;

  /// The key of `ref`.
  static ReferenceKey Of(const addrs::Referenceable& ref) { return {ref.Kind(), ref.Name}; }
  /// Ordering by kind, then name.
  auto operator<=>(const ReferenceKey&) const = default;
};

/// A reference-table key whose name is viewed, not held: the key of a lookup.
struct ReferenceKeyView {
  ReferenceKind Kind;
  std::string_view Name;

  /// The key of `ref`, viewing its name.
  static ReferenceKeyView Of(const addrs::Referenceable& ref) { return {ref.Kind(), ref.Name}; }
  /// The view of `key`.
  static ReferenceKeyView Of(const ReferenceKey& key) { return {key.Kind, key.Name}; }
};

/// One variable of an expression: what its traversal refers to, or the diagnostics of a
/// traversal that is no reference. The reference's range and later steps are read off the
/// traversal when asked for: most are never asked for, and the traversal stays with the tree.
class ParsedVariable {
 public:
  /// Whether the traversal is a reference.
  bool IsReference() const { return target_ != nullptr; }
  /// The kind of the reference; only for a reference.
  ReferenceKind Kind() const { return target_->Kind(); }
  /// The referenced address; only for a reference.
  const addrs::Referenceable& Target() const { return *target_; }
  /// The name of the referenced address; only for a reference.
  std::string_view Name() const { return target_->Name; }
  /// The variable: a view of a traversal held with the expression.
  vyr::vyrsyntax::TraversalView Traversal() const { return traversal_; }
  /// The range of the whole traversal.
  vyr::Range Source() const { return traversal_.SourceRange(); }
  /// The reference as `addrs::ParseReference` gives it, made anew; only for a reference.
  addrs::Reference Reference() const;
  /// The diagnostics of a traversal that is no reference; never handed out: callers get copies.
  const vyr::Diagnostics& Diags() const { return diags_; }

 private:
  friend class ExpressionRefs;
  // Finds what `t` refers to; what `t` views must outlive this.
  void Parse(vyr::vyrsyntax::TraversalView t);

  std::shared_ptr<const addrs::Referenceable> target_;  // null for no reference
  vyr::vyrsyntax::TraversalView traversal_;             // the variable, held with the expression
  vyr::Diagnostics diags_;
};

}  // namespace ovpolicy::policy::runtime
