/*
 * Turns one written function row into a `Row`, then each of its parameters into a
 * `value::Parameter`. `ParseRow` cuts the text at brackets and commas, and a helper reads each
 * piece into a `RowParam`. Readers return an error text on failure and nullopt on success, so a
 * failed row may be left partly filled.
 */
#include "casetest/mode_function_row.h"

#include "casetest/mode_eval_vars.h"

namespace ovpolicy::casetest {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits `s` at `sep` outside brackets.
std::vector<std::string_view> SplitOutsideBrackets(std::string_view s, char sep) {
  // The pieces are views into `s`, so its text must outlive them.
  std::vector<std::string_view> out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (c == sep && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The tail is pushed even when empty: "a," gives "a" and "", and an empty `s` gives one empty
  // piece.
  out.push_back(s.substr(start));
  return out;
}

namespace {
std::optional<std::string> ParseParam(std::string_view text, RowParam& p) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos)
    return "parameter \"" + std::string(text) + "\" needs \": TYPE\"";
  p.Name = std::string(TrimSpaces(text.substr(0, colon)));
  std::string typeText;
  // Spaces inside brackets don't split, so `map(string, number) +null` gives two words: the type
  // and a permission.
  for (std::string_view word : SplitOutsideBrackets(TrimSpaces(text.substr(colon + 1)), ' ')) {
    word = TrimSpaces(word);
    if (word.empty()) continue;
    if (word.front() != '+') {
      if (!typeText.empty()) typeText += ' ';
      typeText += word;
      continue;
    }
    bool known = false;
    for (int k = 0; k < 4; ++k) {
      if (word.substr(1) == kPermNames[k]) p.Allow[k] = known = true;
    }
    if (!known) return "unknown permission \"" + std::string(word) + "\"";
  }
  ParsedType t = ParseTypeText(typeText);
  if (t.Error) return "parameter " + p.Name + ": " + *t.Error;
  p.TypeText = typeText;
  p.Type = t.Type;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ParseRow(std::string_view line, Row& row) {
  std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.back() != ')') return "the row must read NAME(PARAMS)";
  row.Name = std::string(TrimSpaces(line.substr(0, open)));
  // The last character is ')' and `open` is at a '(', so the length can't underflow; "f()" gives 2
  // + 1 - 1 - 2 = 0.
  std::string_view inner = TrimSpaces(line.substr(open + 1, line.size() - open - 2));
  if (inner.empty()) return std::nullopt;
  for (std::string_view part : SplitOutsideBrackets(inner, ',')) {
    part = TrimSpaces(part);
    RowParam p;
    const bool variadic = part.starts_with("...");
    if (auto err = ParseParam(variadic ? part.substr(3) : part, p)) return err;
    if (variadic) {
      row.VarParam = std::move(p);
    } else {
      if (row.VarParam) return "the variadic parameter must come last";
      row.Params.push_back(std::move(p));
    }
  }
  return std::nullopt;
}

value::Parameter ToParameter(const RowParam& p) {
  value::Parameter out;
  out.Name = p.Name;
  out.Type = p.Type;
  // The indexes follow the order of `kPermNames`.
  out.AllowNull = p.Allow[0];
  out.AllowUnknown = p.Allow[1];
  out.AllowDynamicType = p.Allow[2];
  out.AllowMarked = p.Allow[3];
  return out;
}

}  // namespace ovpolicy::casetest
