/*
 * Builds the string predicates: prefix, suffix, substring and regular expression tests, each a
 * function spec with two string parameters and a bool result. The suffix and substring tests share
 * `MakeStringTest`. The prefix test has its own body because it can sometimes answer for an
 * unknown string, and the regex test because compiling the pattern can fail.
 */
#include <span>
#include <string>
#include <string_view>

#include "policy/lang/own_functions.h"
#include "stdlib/regex/cache.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

using Test = bool (*)(std::string_view, std::string_view);

// With `refine` the result is declared not null even while it is unknown. `test` is a plain
// function pointer, so the lambdas passed in cannot capture anything. The body reads both
// arguments unchecked and relies on their parameters granting no permission for nulls or unknowns.
FunctionPtr MakeStringTest(const char* a, const char* b, bool refine, Test test) {
  value::FunctionSpec spec;
  spec.Params = {Param(a, ValueType::String()), Param(b, ValueType::String())};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  if (refine) spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [test](std::span<const TypedValue> args, const ValueType&,
                     const value::CallInfo&) -> CallResult {
    return value::BoolVal(test(args[0].AsString(), args[1].AsString()));
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace

FunctionPtr MakeStartsWith() {
  value::FunctionSpec spec;
  // Only `str` may arrive unknown; `prefix` grants no such permission, so the body reads it
  // without a check.
  spec.Params = {Param("str", ValueType::String(), kUnknown), Param("prefix", ValueType::String())};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo&) -> CallResult {
    std::string_view prefix = args[1].AsString();
    if (args[0].IsKnown()) return value::BoolVal(args[0].AsString().starts_with(prefix));
    // Any string starts with the empty prefix, so the answer is true although the string is not
    // known yet.
    if (prefix.empty()) return value::True();
    const value::ValueRange range = args[0].Range();
    const std::string_view known = range.StringPrefix();
    // The known start of the string decides only when it is at least as long as the prefix. With
    // "ami-" known, the prefix "ami" gives true and "abc" gives false, but "ami-1" is longer than
    // what is known and gives unknown.
    if (known.empty() || known.size() < prefix.size()) return value::UnknownVal(ValueType::Bool());
    return value::BoolVal(known.starts_with(prefix));
  };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeEndsWith() {
  return MakeStringTest("str", "suffix", true,
                        [](std::string_view s, std::string_view x) { return s.ends_with(x); });
}

FunctionPtr MakeContainsSubstring() {
  return MakeStringTest("str", "substr", false, [](std::string_view s, std::string_view x) {
    return s.find(x) != std::string_view::npos;
  });
}

FunctionPtr MakeRegexMatch() {
  value::FunctionSpec spec;
  spec.Description =
      "Match string against regex pattern. Returns true if the string matches the pattern, false "
      "otherwise.";
  spec.Params = {
      Param("str", ValueType::String(), kNone, "The string to match"),
      Param("pattern", ValueType::String(), kNone, "The regex pattern to match against")};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo& info) -> CallResult {
    auto re = stdlib::regex::SharedCache().Get(args[1].AsString());
    if (!re.ok()) {
      const std::string& text = re.error().Message();
      // The error is tied to argument 1, the pattern. The fixed prefix is cut off and put back
      // outside `LibraryText`, so only the rest of the message goes through that call. This relies
      // on the message starting with `kParseErrorPrefix`: `substr` throws when the text is shorter
      // than the offset.
      return CallError::Arg(
          1, std::string(stdlib::regex::kParseErrorPrefix) +
                 LibraryText(info, text.substr(stdlib::regex::kParseErrorPrefix.size())));
    }
    std::string_view s = args[0].AsString();
    // The pattern may match anywhere in the string: "b" matches "abc", while "^b$" does not.
    return value::BoolVal(RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *re.value()));
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
