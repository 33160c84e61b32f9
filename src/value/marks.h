#pragma once

// Thread-safety: marks are immutable; safe to share; make mark kinds before threads start.

#include <compare>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::value {

/// A static kind of mark with a debug prefix; marks are equal only with the same kind object.
/// Kinds are made before threads start and live for the whole program.
class MarkKind {
 public:
  /// A kind whose marks print as `debugPrefix` + text.
  explicit constexpr MarkKind(std::string_view debugPrefix) : prefix_(debugPrefix) {}
  MarkKind(const MarkKind&) = delete;
  MarkKind& operator=(const MarkKind&) = delete;
  /// The debug prefix.
  constexpr std::string_view Prefix() const { return prefix_; }

 private:
  std::string_view prefix_;
};

/// The mark kind the policy language uses for its value marks ("lang.").
extern const MarkKind kValueMark;

/// A mark: a kind and a text.
class Mark {
 public:
  /// A mark of kind `k` with `text`.
  Mark(const MarkKind& k, std::string text) : kind_(&k), text_(std::move(text)) {}
  /// The kind.
  const MarkKind& Kind() const { return *kind_; }
  /// The text.
  const std::string& Text() const { return text_; }
  /// The prefix followed by the text, e.g. "lang.Sensitive".
  std::string DebugString() const;
  /// Same kind object and equal texts.
  bool operator==(const Mark& other) const { return kind_ == other.kind_ && text_ == other.text_; }
  /// Ordered by (prefix, text).
  std::strong_ordering operator<=>(const Mark& other) const;

 private:
  const MarkKind* kind_;
  std::string text_;
};

/// The sensitivity mark, "lang.Sensitive".
const Mark& SensitiveMark();

/// An immutable, sorted, shared set of marks; the empty set does not allocate.
class MarkSet {
 public:
  /// The empty set.
  MarkSet() = default;
  /// The set of `marks`.
  MarkSet(std::initializer_list<Mark> marks);
  /// The set of `marks`.
  explicit MarkSet(std::vector<Mark> marks);
  /// True when there are no marks.
  bool empty() const { return items_ == nullptr; }
  /// The number of marks.
  std::size_t size() const { return items_ ? items_->size() : 0; }
  /// True when `m` is in the set.
  bool Contains(const Mark& m) const;
  /// The union of both sets (shares storage when one side already holds the other).
  MarkSet Union(const MarkSet& other) const;
  /// The set without `m`.
  MarkSet Without(const Mark& m) const;
  /// The marks in order.
  std::span<const Mark> Items() const;
  /// Equal contents.
  bool operator==(const MarkSet& other) const;
  /// A debug form, e.g. "{lang.Sensitive}".
  std::string DebugString() const;

 private:
  std::shared_ptr<const std::vector<Mark>> items_;
};

}  // namespace ovpolicy::value
