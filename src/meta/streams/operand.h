// Print operands: texts, numbers, bools, errors and values with a text form, joined for output.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "errors/error.h"

namespace ovpolicy::meta::streams {

/// One operand of a print: its default text form and whether it is a string. A string operand
/// refers to the caller's text, so an operand lives only for the call it is passed to.
class Operand {
 public:
  /// A string operand.
  Operand(std::string_view text) : text_(text), isString_(true) {}  // NOLINT: implicit
  /// A string operand.
  Operand(const char* text) : text_(text), isString_(true) {}  // NOLINT: implicit
  /// A string operand.
  Operand(const std::string& text) : text_(text), isString_(true) {}  // NOLINT: implicit
  /// "true" or "false".
  Operand(bool b) : text_(b ? "true" : "false") {}  // NOLINT: implicit
  /// A whole number in decimal.
  template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) Operand(T v)
      : owned_(std::to_string(v)), text_(owned_), owns_(true) {}  // NOLINT: implicit
  /// An error: its text.
  Operand(const errors::Error& e) : text_(e.Message()) {}  // NOLINT: implicit
  /// A value with a text form of its own (`String()`), such as a range.
  template <class T>
  requires requires(const T& t) {
    { t.String() } -> std::convertible_to<std::string>;
  }
  Operand(const T& v) : owned_(v.String()), text_(owned_), owns_(true) {}  // NOLINT: implicit
  /// Characters are not operands: pass a text.
  Operand(char) = delete;

  Operand(const Operand& other)
      : owned_(other.owned_),
        text_(other.owns_ ? std::string_view(owned_) : other.text_),
        isString_(other.isString_),
        owns_(other.owns_) {}
  Operand& operator=(const Operand&) = delete;

  /// Returns the operand's text.
  std::string_view Text() const { return text_; }
  /// Reports whether the operand is a string.
  bool IsString() const { return isString_; }

 private:
  std::string owned_;
  std::string_view text_;
  bool isString_ = false;
  bool owns_ = false;  // `text_` views `owned_`
};

/// Joins the operands' texts, with one space between two neighbours when neither is a string.
std::string JoinOperands(std::initializer_list<Operand> operands);

}  // namespace ovpolicy::meta::streams
