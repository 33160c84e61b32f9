// The source location of a logging call: std::source_location where the standard library has
// it, else the same two facts from the compiler's built-ins (clang before 15 with libstdc++).
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace ovpolicy::vyrlog {

#if defined(__cpp_lib_source_location)
/// Where a logging operation was called from.
using SourceLocation = std::source_location;
#else
/// Where a logging operation was called from (the subset of std::source_location we use, under
/// the standard library's names).
// NOLINTBEGIN(readability-identifier-naming)
class SourceLocation {
 public:
  /// The location of the call that evaluates this default argument.
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.line_ = line;
    return l;
  }
  /// The source file's path.
  constexpr const char* file_name() const noexcept { return file_; }
  /// The line number.
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
// NOLINTEND(readability-identifier-naming)
#endif

}  // namespace ovpolicy::vyrlog
