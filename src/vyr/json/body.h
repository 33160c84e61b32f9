// The body over a JSON value: which properties are attributes and which are blocks is decided
// by the schema a caller passes.
#pragma once

// Thread-safety: immutable; safe to share.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vyr/body.h"
#include "vyr/json/node.h"

namespace ovpolicy::vyr::json {

/// A configuration body held by a JSON value: an object (its properties), an array of objects
/// (their properties taken together, in order) or null (nothing). A schema's attribute names
/// select attributes; its block types select properties whose value holds blocks, one level of
/// nested object per label (property names are the label values), then an object for one block,
/// an array for one block per element, or null for none. A property "//" is a comment.
///
/// Immutable: `PartialContent` returns a new body over the same value that hides the consumed
/// names. Every operation may run from several threads at once.
class Body final : public vyr::Body {
 public:
  /// A body over `val` that hides the names in `hidden` (none when null).
  explicit Body(NodePtr val,
                std::shared_ptr<const std::set<std::string, std::less<>>> hidden = nullptr)
      : val_(std::move(val)), hidden_(std::move(hidden)) {}

  /// `PartialContent`, then "Extraneous JSON object property" for every property left that is
  /// not a comment, with a did-you-mean suggestion.
  vyr::ContentResult Content(const vyr::BodySchema& schema) const override;
  /// The properties of a single object as attributes by name; any other value is an error.
  vyr::AttributesResult JustAttributes() const override;
  /// An object's closing brace, an array's opening bracket, else the value's start range.
  vyr::Range MissingItemRange() const override;
  /// The attributes and blocks that `schema` names; the rest stays in the returned body.
  vyr::PartialContentResult PartialContent(const vyr::BodySchema& schema) const override;

  /// The value that holds the body.
  const NodePtr& Val() const { return val_; }
  /// Reports whether an earlier `PartialContent` consumed the property name `name`.
  bool IsHidden(std::string_view name) const {
    return hidden_ != nullptr && hidden_->count(name) != 0;
  }

 private:
  /// PartialContent; with `leftOut` it appends there the properties left unconsumed (comments
  /// apart), in order, and builds no `Remain`.
  vyr::PartialContentResult PartialContentOf(const vyr::BodySchema& schema,
                                             std::vector<const ObjectAttr*>* leftOut) const;

  NodePtr val_;
  std::shared_ptr<const std::set<std::string, std::less<>>> hidden_;
};

}  // namespace ovpolicy::vyr::json
