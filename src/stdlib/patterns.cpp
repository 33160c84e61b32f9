// The pattern rows: regex and regexall on RE2, through the shared cache of compiled patterns.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "stdlib/build.h"
#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "stdlib/regex/cache.h"
#include "stdlib/stdlib.h"
#include "unicode/utf8.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallInfo;

constexpr std::string_view kInvalidPattern = "invalid regexp pattern";

// Why `pattern` does not compile, in the words policy authors see.
CallError CompileFailure(std::string_view pattern, const CallInfo& info) {
  // The cache keeps only the text of a failure; the kind and fragment come from a fresh compile
  // of the (rare) failing pattern.
  RE2::Options opts(RE2::Quiet);
  opts.set_encoding(RE2::Options::EncodingUTF8);
  const RE2 re(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (re.error_code() == RE2::ErrorPatternTooLarge || re.error_code() == RE2::ErrorInternal ||
      re.error_code() == RE2::NoError) {
    return CallError::Arg(
        0, ReaderText(info, "error parsing pattern", "error parsing pattern: " + re.error()));
  }
  std::string kind = re.error();
  const std::string suffix = ": " + re.error_arg();
  if (kind.ends_with(suffix)) kind.resize(kind.size() - suffix.size());
  return CallError::Arg(
      0, ReaderText(info, kInvalidPattern,
                    std::string(kInvalidPattern) + ": " + kind + " in " + re.error_arg()));
}

// The compiled pattern of argument 0, or why it cannot be used.
value::Expected<std::shared_ptr<const RE2>, CallError> Pattern(const TypedValue& arg,
                                                               const CallInfo& info) {
  const std::string_view pattern = arg.AsString();
  auto re = regex::SharedCache().Get(pattern);
  if (!re.ok()) return CompileFailure(pattern, info);
  return re.value();
}

// The type of one match: the text, a tuple of the unnamed groups or an object of the named.
value::Expected<ValueType, CallError> MatchType(const RE2& re) {
  const int groups = re.NumberOfCapturingGroups();
  if (groups == 0) return ValueType::String();
  const std::map<std::string, int>& named = re.NamedCapturingGroups();
  if (named.empty()) return ValueType::Tuple(std::vector<ValueType>(groups, ValueType::String()));
  if (static_cast<int>(named.size()) != groups) {
    // The pattern is valid syntax; only the shape of the result is impossible, so the call
    // fails, not the argument.
    return CallError::Plain(std::string(kInvalidPattern) +
                            ": cannot mix both named and unnamed capture groups");
  }
  std::vector<value::Attribute> attrs;
  for (const auto& [name, index] : named) attrs.push_back({name, ValueType::String()});
  return ValueType::Object(std::move(attrs));
}

TypedValue Group(const re2::StringPiece& g) {
  if (g.data() == nullptr) return value::NullVal(ValueType::String());
  return value::StringVal(std::string_view(g.data(), g.size()));
}

// The value of one match, `g` holding the whole match and then each group.
CallResult MatchValue(const RE2& re, const std::vector<re2::StringPiece>& g) {
  if (g.size() == 1) return Group(g[0]);
  const std::map<int, std::string>& names = re.CapturingGroupNames();
  if (names.empty()) {
    std::vector<TypedValue> elems;
    for (std::size_t i = 1; i < g.size(); ++i) elems.push_back(Group(g[i]));
    return Built(value::TupleVal(std::move(elems)));
  }
  std::vector<std::pair<std::string, TypedValue>> attrs;
  for (const auto& [index, name] : names) attrs.emplace_back(name, Group(g[index]));
  return Built(value::ObjectVal(std::move(attrs)));
}

// Every non-overlapping match of `re` in `text`, in order; `first` stops after one. After an
// empty match the search moves on one code point, and an empty match right where the previous
// match ended is not a match of its own.
std::vector<std::vector<re2::StringPiece>> Matches(const RE2& re, std::string_view text,
                                                   bool first) {
  const int n = re.NumberOfCapturingGroups() + 1;
  const re2::StringPiece all(text.data(), text.size());
  std::vector<std::vector<re2::StringPiece>> out;
  std::vector<re2::StringPiece> g(n);
  std::size_t pos = 0;
  std::size_t prevEnd = std::string_view::npos;
  while (pos <= text.size()) {
    if (!re.Match(all, pos, text.size(), RE2::UNANCHORED, g.data(), n)) break;
    const auto start = static_cast<std::size_t>(g[0].data() - text.data());
    const std::size_t end = start + g[0].size();
    if (end != start || start != prevEnd) {
      out.push_back(g);
      if (first) break;
    }
    prevEnd = end;
    if (end == start) {
      if (end >= text.size()) break;
      const std::size_t step = unicode::DecodeAt(text, end).Length;
      pos = end + (step == 0 ? 1 : step);
    } else {
      pos = end;
    }
  }
  return out;
}

FunctionPtr Make(bool all) {
  value::FunctionSpec spec;
  spec.Params = {Param("pattern", ValueType::String()), Param("string", ValueType::String())};
  spec.ReturnType = [all](Args args, const CallInfo& info) -> TypeResult {
    if (!args[0].IsKnown()) return ValueType::Dynamic();
    auto re = Pattern(args[0], info);
    if (!re) return re.error();
    auto t = MatchType(**re);
    if (!t) return t.error();
    return all ? ValueType::List(*t) : *t;
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [all](Args args, const ValueType& ret, const CallInfo& info) -> CallResult {
    auto re = Pattern(args[0], info);
    if (!re) return re.error();
    const auto matches = Matches(**re, args[1].AsString(), !all);
    if (!all) {
      if (matches.empty())
        return CallError::Plain("pattern did not match any part of the given string");
      return MatchValue(**re, matches[0]);
    }
    std::vector<TypedValue> elems;
    for (const auto& g : matches) {
      CallResult v = MatchValue(**re, g);
      if (!v) return v;
      elems.push_back(std::move(v).value());
    }
    return ListOrEmpty(std::move(elems), ret.ElementType());
  };
  return MakeRow(std::move(spec));
}

}  // namespace

void AddPatternFunctions(FunctionMap& m) {
  m["core::regex"] = Make(false);
  m["core::regexall"] = Make(true);
}

}  // namespace ovpolicy::stdlib
