// The JSON value tree: what the parser builds and the body and expression layer reads.
#pragma once

// Thread-safety: immutable; safe to share.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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

/// Text held in one word: up to kInlineBytes bytes in the word itself, longer text through a
/// pointer to its bytes, its length kept in the four bytes before them. In a parsed tree those
/// bytes are in the tree's arena, which outlives every node that holds them. A view of the
/// text is valid while the `KeptText` it came from is (short text lives in it).
class KeptText {
 public:
  /// The longest text kept in the word itself.
  static constexpr std::size_t kInlineBytes = sizeof(void*) - 1;
  /// The alignment of the room `Lay` takes: its pointers have a clear low bit.
  static constexpr std::size_t kRoomAlign = 2;

  /// The empty text.
  KeptText() noexcept { word_[0] = kInlineMark; }

  /// The room `Lay` takes for text of `size` bytes (none for short text).
  static constexpr std::size_t Room(std::size_t size) {
    return size <= kInlineBytes ? 0 : kLengthBytes + size;
  }
  /// Lays `text` out at `room` (Room(text.size()) bytes aligned to kRoomAlign), which must
  /// outlive what views it; short text takes none of it.
  static KeptText Lay(char* room, std::string_view text) {
    KeptText kept;
    if (text.size() <= kInlineBytes) {
      kept.word_[0] = static_cast<char>(kInlineMark | (text.size() << 1));
      if (!text.empty()) std::memcpy(kept.word_ + 1, text.data(), text.size());
      return kept;
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    std::memcpy(room, &size, kLengthBytes);
    std::memcpy(room + kLengthBytes, text.data(), size);
    const char* bytes = room + kLengthBytes;
    std::memcpy(kept.word_, &bytes, sizeof bytes);
    return kept;
  }

  /// The text.
  std::string_view View() const {
    if ((word_[0] & kInlineMark) != 0) {
      return {word_ + 1, static_cast<std::size_t>(static_cast<unsigned char>(word_[0]) >> 1)};
    }
    const char* bytes;
    std::memcpy(&bytes, word_, sizeof bytes);
    std::uint32_t size;
    std::memcpy(&size, bytes - kLengthBytes, kLengthBytes);
    return {bytes, size};
  }
  /// The text, where a view is wanted.
  operator std::string_view() const { return View(); }  // NOLINT: reads as the text
  /// The text's bytes.
  std::size_t size() const { return View().size(); }
  /// Whether the text has no bytes.
  bool empty() const { return size() == 0; }

  /// Compares the text with `b`.
  friend bool operator==(const KeptText& a, std::string_view b) { return a.View() == b; }

 private:
  // The word's first byte is the pointer's lowest (clear, as room is aligned to 2), or the
  // short text's length shifted up beside this mark.
  static_assert(std::endian::native == std::endian::little);
  static constexpr char kInlineMark = 1;
  static constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
  alignas(void*) char word_[sizeof(void*)] = {};
};

/// One property of an object: its decoded name, its value and the name token's range (quotes
/// included). `Range` and `StartRange` of a property are both `NameRange`.
struct ObjectAttr {
  /// A property named `name` at `nameRange`, whose file is the value's.
  ObjectAttr(KeptText name, NodePtr value, const vyr::Range& nameRange)
      : Name(name), Value(std::move(value)), nameStart_(nameRange.Start), nameEnd_(nameRange.End) {}

  KeptText Name;
  NodePtr Value;
  /// The name as a template, parsed on first evaluation with a context.
  TemplateCache NameTemplate;

  /// The name token's range, in the file of the value (which is always set once parsed).
  vyr::Range NameRange() const {
    return NameRangeIn(Value ? Value->Range().Filename : vyr::FileName());
  }
  /// The name token's range in `file`, the file of the tree the property is in: what
  /// `NameRange` gives, without asking the value.
  vyr::Range NameRangeIn(const vyr::FileName& file) const {
    return vyr::Range{file, nameStart_, nameEnd_};
  }
  /// The name's range.
  vyr::Range Range() const { return NameRange(); }
  /// The name's range.
  vyr::Range StartRange() const { return NameRange(); }

 private:
  // The name token's ends; its file is the value's, the same for every node of a tree.
  vyr::Pos nameStart_;
  vyr::Pos nameEnd_;
};

/// An object: properties in source order, repeated names kept (the readers judge them).
class ObjectVal final : public Node {
 public:
  /// Builds an object from its parts; the opening brace is in the file of `src`.
  ObjectVal(SegmentedList<ObjectAttr> attrs, vyr::Range src, const vyr::Range& open,
            vyr::Range close)
      : Attrs(std::move(attrs)),
        SrcRange(std::move(src)),
        CloseRange(std::move(close)),
        openStart_(open.Start),
        openEnd_(open.End) {}
  /// Frees the property values without recursing, so a tree of any height uses bounded stack.
  ~ObjectVal() override;

  SegmentedList<ObjectAttr> Attrs;
  vyr::Range SrcRange;    // opening brace to closing brace, both included
  vyr::Range CloseRange;  // the closing brace
  /// The opening brace.
  vyr::Range OpenRange() const { return vyr::Range{SrcRange.Filename, openStart_, openEnd_}; }

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `OpenRange`.
  vyr::Range StartRange() const override { return OpenRange(); }
  /// NodeKind::Object.
  NodeKind Kind() const override { return NodeKind::Object; }

 private:
  // The opening brace's ends, in the file of SrcRange.
  vyr::Pos openStart_;
  vyr::Pos openEnd_;
};

/// An array: its elements in order (an InvalidVal stands where an element failed).
class ArrayVal final : public Node {
 public:
  /// Builds an array from its parts; the opening bracket is in the file of `src`.
  ArrayVal(SegmentedList<NodePtr> values, vyr::Range src, const vyr::Range& open)
      : Values(std::move(values)),
        SrcRange(std::move(src)),
        openStart_(open.Start),
        openEnd_(open.End) {}
  /// Frees the elements without recursing, so a tree of any height uses bounded stack.
  ~ArrayVal() override;

  SegmentedList<NodePtr> Values;
  vyr::Range SrcRange;  // opening bracket to closing bracket, both included
  /// The opening bracket.
  vyr::Range OpenRange() const { return vyr::Range{SrcRange.Filename, openStart_, openEnd_}; }

  /// `SrcRange`.
  vyr::Range Range() const override { return SrcRange; }
  /// `OpenRange`.
  vyr::Range StartRange() const override { return OpenRange(); }
  /// NodeKind::Array.
  NodeKind Kind() const override { return NodeKind::Array; }

 private:
  // The opening bracket's ends, in the file of SrcRange.
  vyr::Pos openStart_;
  vyr::Pos openEnd_;
};

/// A string: the decoded text (escapes resolved, not normalised) and the token's range, quotes
/// included.
class StringVal final : public Node {
 public:
  /// A string value of text kept elsewhere (the tree's arena when parsed).
  StringVal(KeptText value, vyr::Range src) : Value(value), SrcRange(std::move(src)) {}

  KeptText Value;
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
  /// Builds a number value of text kept elsewhere (the tree's arena when parsed).
  NumberVal(value::Number value, KeptText text, vyr::Range src)
      : Value(std::move(value)), Text(text), SrcRange(std::move(src)) {}

  value::Number Value;
  KeptText Text;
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
