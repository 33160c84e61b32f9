/*
 * Builds the two semantic version functions of the policy language, one that orders two versions
 * and one that tests a version against a constraint. Each maker fills a FunctionSpec and hands it
 * to Function::Make. The implementations parse their arguments from left to right, stop at the
 * first that fails and report it through ParseFailure. They capture nothing, so calls share no
 * state.
 */
#include <span>
#include <string>

#include "policy/lang/own_functions.h"
#include "unicode/quote.h"
#include "versioning/constraint.h"
#include "versioning/version.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

// "LEAD %q: %w" for argument `i`: the argument shown as the call info allows, the parser's text
// replaced when any argument was sensitive.
CallError ParseFailure(const value::CallInfo& info, std::size_t i, const char* lead,
                       std::string_view given, const std::string& why) {
  // For a visible argument "x" the text reads: invalid version string "x": followed by the
  // parser's reason. The index i must name the same argument as the given text, since Show uses it
  // to decide what may be displayed.
  return CallError::Arg(i, std::string(lead) + " " + unicode::Quote(info.Show(i, given)) + ": " +
                               LibraryText(info, why));
}

}  // namespace

FunctionPtr MakeSemverCmp() {
  value::FunctionSpec spec;
  spec.Description =
      "Compare two semantic versions. Returns -1 if version_a < version_b, 0 if equal, 1 if "
      "version_a > version_b.";
  spec.Params = {Param("version_a", ValueType::String(), kNone, "The first version to compare"),
                 Param("version_b", ValueType::String(), kNone, "The second version to compare")};
  spec.ReturnType = value::StaticReturnType(ValueType::Number());
  // Promises that the result is never null, which holds because each path returns a number or an
  // error.
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo& info) -> CallResult {
    auto a = versioning::NewVersion(args[0].AsString());
    if (!a.ok())
      return ParseFailure(info, 0, "invalid version string", args[0].AsString(),
                          a.error().Message());
    auto b = versioning::NewVersion(args[1].AsString());
    // Reached only when version_a parsed, so with two bad versions the error names just the first.
    if (!b.ok())
      return ParseFailure(info, 1, "invalid version string", args[1].AsString(),
                          b.error().Message());
    return value::NumberIntVal(a.value().Compare(b.value()));
  };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeSemverConstraint() {
  value::FunctionSpec spec;
  spec.Description =
      "Check if a version matches a constraint. If the second parameter contains constraint "
      "operators (>, <, >=, <=, ~>, !=), it performs constraint checking. Otherwise, it performs "
      "equality checking. Returns true if the version satisfies the constraint or equals the other "
      "version, false otherwise.";
  spec.Params = {Param("version", ValueType::String(), kNone, "The version to check"),
                 Param("constraint", ValueType::String(), kNone, "Constraint expression")};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](std::span<const TypedValue> args, const ValueType&,
                 const value::CallInfo& info) -> CallResult {
    auto v = versioning::NewVersion(args[0].AsString());
    if (!v.ok())
      return ParseFailure(info, 0, "invalid version string", args[0].AsString(),
                          v.error().Message());
    // Every text goes to the constraint parser, with or without an operator; no separate equality
    // branch exists here.
    auto c = versioning::NewConstraint(args[1].AsString());
    if (!c.ok()) {
      return ParseFailure(info, 1, "invalid constraint expression", args[1].AsString(),
                          c.error().Message());
    }
    // A version outside the constraint is an ordinary false; errors are kept for texts that don't
    // parse.
    return value::BoolVal(c.value().Check(v.value()));
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
