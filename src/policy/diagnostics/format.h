// Message formatting with the verbs the diagnostics of this program use.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::diagnostics {

/// One argument of `Sprintf`: a text, a signed or an unsigned whole number.
using FormatArg = std::variant<std::string, std::int64_t, std::uint64_t>;

/// Formats `format` with `args`. Verbs: %s and %v print a text or a number, %q a text in double
/// quotes with escapes, %d a whole number in decimal, %% a percent sign. A verb that does not fit
/// its argument prints "%!d(string=...)" and the like, a verb without an argument "%!d(MISSING)",
/// and arguments left over "%!(EXTRA ...)".
std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args);

namespace detail {

template <class T>
FormatArg ToFormatArg(T&& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return std::string(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_integral_v<D>) {
    return static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (requires(const D& d) {
                         { d.String() } -> std::convertible_to<std::string>;
                       }) {
    return std::string(v.String());
  } else {
    static_assert(sizeof(D) == 0, "Sprintf argument must be a text, a number or have String()");
  }
}

}  // namespace detail

/// Formats `format` with the arguments (texts, whole numbers, bools, or values with a `String`
/// operation such as ranges); see `SprintfArgs` for the verbs.
template <class... Args>
std::string Sprintf(std::string_view format, Args&&... args) {
  return SprintfArgs(format, {detail::ToFormatArg(std::forward<Args>(args))...});
}

}  // namespace ovpolicy::policy::diagnostics
