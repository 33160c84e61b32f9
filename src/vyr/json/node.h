// The JSON value tree: what the parser builds and the body and expression layer reads.
#pragma once

// Thread-safety: immutable; safe to share.

#include <memory>
#include <string>
#include <vector>

#include "value/number.h"
#include "value/value.h"
#include "vyr/json/node_arena.h"
#include "vyr/json/segmented_list.h"
#include "vyr/json/template_cache.h"
#include "vyr/range.h"
#include "vyr/release.h"

namespace ovpolicy::vyr::json {

/// The kinds of tree values.
enum class NodeKind { Object, Array, String, Number, Boolean, Null, Invalid };

/// A value of the tree. Trees are immutable once built and may be shared between threads;
/// nodes are held through `NodePtr`.
class Node {
 public:
  virtual ~Node() = default;

  /// The whole value's range.
  virtual vyr::Range Range() const = 0;
  /// The part of the value that a diagnostic about its start points at.
  virtual vyr::Range StartRange() const = 0;
  /// The node's kind, for dispatch without casts.
  virtual NodeKind Kind() const = 0;
};

/// A shared, immutable tree value.
using NodePtr = std::shared_ptr<const Node>;

/// Drops a value that an object or array held: an object or array through ReleaseIteratively,
/// so freeing a tree of any height uses bounded stack; any other value at once, as it holds no
/// further values.
void ReleaseValue(NodePtr& value);

/// One property of an object: its decoded name, its value and the name token's range (quotes
/// included). `Range` and `StartRange` of a property are both `NameRange`.
struct ObjectAttr {
  std::string Name;
  NodePtr Value;
  vyr::Range NameRange;
  /// The name as a template, parsed on first evaluation with a context.
  TemplateCache NameTemplate;

  /// The name's range.
  vyr::Range Range() const { return NameRange; }
  /// The name's range.
  vyr::Range StartRange() const { return NameRange; }
};

/// An object: properties in source order, repeated names kept (the readers judge them).
class ObjectVal final : public Node {
 public:
  /// Builds an object from its parts.
  ObjectVal(SegmentedList<ObjectAttr> attrs, vyr::Range src, vyr::Range open, vyr::Range close)
      : Attrs(std::move(attrs)),
        SrcRange(std::move(src)),
        OpenRange(std::move(open)),
        CloseRange(std::move(close)) {}
  /// Frees the property values without recursing, so a tree of any height uses bounded stack.
  ~ObjectVal() override;

  SegmentedList<ObjectAttr> Attrs;
  vyr::Range SrcRange;    // opening brace to closing brace, both included
  vyr::Range OpenRange;   // the opening brace
  vyr::Range CloseRange;  // the closing brace

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `OpenRange`.
  vyr::Range StartRange() const override { return OpenRange; }
  /// NodeKind::Object.
  NodeKind Kind() const override { return NodeKind::Object; }
};

/// An array: its elements in order (an InvalidVal stands where an element failed).
class ArrayVal final : public Node {
 public:
  /// Builds an array from its parts.
  ArrayVal(SegmentedList<NodePtr> values, vyr::Range src, vyr::Range open)
      : Values(std::move(values)), SrcRange(std::move(src)), OpenRange(std::move(open)) {}
  /// Frees the elements without recursing, so a tree of any height uses bounded stack.
  ~ArrayVal() override;

  SegmentedList<NodePtr> Values;
  vyr::Range SrcRange;   // opening bracket to closing bracket, both included
  vyr::Range OpenRange;  // the opening bracket

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `OpenRange`.
  vyr::Range StartRange() const override { return OpenRange; }
  /// NodeKind::Array.
  NodeKind Kind() const override { return NodeKind::Array; }
};

/// A string: the decoded text (escapes resolved, not normalised) and the token's range, quotes
/// included.
class StringVal final : public Node {
 public:
  /// Builds a string value.
  StringVal(std::string value, vyr::Range src)
      : Value(std::move(value)), SrcRange(std::move(src)) {}

  std::string Value;
  vyr::Range SrcRange;
  /// `Value` as a template, parsed on first evaluation with a context.
  TemplateCache Template;

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `SrcRange`.
  vyr::Range StartRange() const override { return SrcRange; }
  /// NodeKind::String.
  NodeKind Kind() const override { return NodeKind::String; }
};

/// A number: the exact source text as written (valid JSON number syntax) and the value the
/// value library reads from it at 512 bits (never through a double).
class NumberVal final : public Node {
 public:
  /// Builds a number value.
  NumberVal(value::Number value, std::string text, vyr::Range src)
      : Value(std::move(value)), Text(std::move(text)), SrcRange(std::move(src)) {}

  value::Number Value;
  std::string Text;
  vyr::Range SrcRange;

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `SrcRange`.
  vyr::Range StartRange() const override { return SrcRange; }
  /// NodeKind::Number.
  NodeKind Kind() const override { return NodeKind::Number; }
};

/// `true` or `false`.
class BooleanVal final : public Node {
 public:
  /// Builds a boolean value.
  BooleanVal(bool value, vyr::Range src) : Value(value), SrcRange(std::move(src)) {}

  bool Value;
  vyr::Range SrcRange;

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `SrcRange`.
  vyr::Range StartRange() const override { return SrcRange; }
  /// NodeKind::Boolean.
  NodeKind Kind() const override { return NodeKind::Boolean; }
};

/// `null`.
class NullVal final : public Node {
 public:
  /// Builds a null value.
  explicit NullVal(vyr::Range src) : SrcRange(std::move(src)) {}

  vyr::Range SrcRange;

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `SrcRange`.
  vyr::Range StartRange() const override { return SrcRange; }
  /// NodeKind::Null.
  NodeKind Kind() const override { return NodeKind::Null; }
};

/// Stands where a value could not be parsed; its range is that of the token where it began.
class InvalidVal final : public Node {
 public:
  /// Builds an invalid value.
  explicit InvalidVal(vyr::Range src) : SrcRange(std::move(src)) {}

  vyr::Range SrcRange;

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `SrcRange`.
  vyr::Range StartRange() const override { return SrcRange; }
  /// NodeKind::Invalid.
  NodeKind Kind() const override { return NodeKind::Invalid; }
};

/// Returns `node` as an object, or null when it is another kind (or null).
inline const ObjectVal* AsObject(const NodePtr& node) {
  return node && node->Kind() == NodeKind::Object ? static_cast<const ObjectVal*>(node.get())
                                                  : nullptr;
}
/// Returns `node` as an array, or null when it is another kind (or null).
inline const ArrayVal* AsArray(const NodePtr& node) {
  return node && node->Kind() == NodeKind::Array ? static_cast<const ArrayVal*>(node.get())
                                                 : nullptr;
}
/// Returns `node` as a string, or null when it is another kind (or null).
inline const StringVal* AsString(const NodePtr& node) {
  return node && node->Kind() == NodeKind::String ? static_cast<const StringVal*>(node.get())
                                                  : nullptr;
}
/// Returns `node` as a number, or null when it is another kind (or null).
inline const NumberVal* AsNumber(const NodePtr& node) {
  return node && node->Kind() == NodeKind::Number ? static_cast<const NumberVal*>(node.get())
                                                  : nullptr;
}
/// Returns `node` as a boolean, or null when it is another kind (or null).
inline const BooleanVal* AsBoolean(const NodePtr& node) {
  return node && node->Kind() == NodeKind::Boolean ? static_cast<const BooleanVal*>(node.get())
                                                   : nullptr;
}

}  // namespace ovpolicy::vyr::json
