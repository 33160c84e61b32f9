/*
 * Matches every argument of a mode line against a table of rules and hands the matching rule the
 * text after its key. `ParseArgs` stops at the first failure, so targets written for earlier
 * arguments stay changed when an error comes back. The number and position parsers accept a text
 * only when they can use all of it.
 */
#include "casetest/args.h"

#include <charconv>

#include "casetest/escape.h"

namespace ovpolicy::casetest {

std::optional<std::string> ParseArgs(const CaseFile& file, const std::vector<ArgRule>& rules) {
  for (const std::string& arg : file.Args) {
    const ArgRule* rule = nullptr;
    for (const ArgRule& r : rules) {
      // The first match wins, so an exact word such as `width=off` has to stand in the table
      // before the key `width=`.
      if (r.Word.ends_with('=') ? arg.starts_with(r.Word) : arg == r.Word) {
        rule = &r;
        break;
      }
    }
    if (rule == nullptr) {
      std::string want;
      for (std::size_t i = 0; i < rules.size(); ++i) {
        // Three rules read as "a, b or c"; a single rule gets no joiner because the first index is
        // tested first.
        want += i == 0 ? "" : i + 1 == rules.size() ? " or " : ", ";
        want += rules[i].Word + (rules[i].Word.ends_with('=') ? "..." : "");
      }
      return "mode \"" + file.Mode + "\": unknown argument \"" + EscapeBytes(arg) + "\"" +
             (rules.empty() ? " (it takes none)" : " (want " + want + ")");
    }
    // For `width=12` this leaves "12"; for an exact word it starts at the end of the argument and
    // leaves an empty view.
    const std::string_view value =
        std::string_view(arg).substr(rule->Word.ends_with('=') ? rule->Word.size() : arg.size());
    if (auto err = rule->Take(value)) {
      return "mode \"" + file.Mode + "\": argument \"" + EscapeBytes(arg) + "\": " + *err;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ParseNumber(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // "1x" parses as 1 but stops before the end, so the pointer test refuses it; an empty or
  // overflowing text fails by `ec`.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool ParsePosArg(std::string_view text, vyr::Pos& pos) {
  std::int64_t parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part runs to the end of the text, so in "1,2,3,4" it is "3,4", which is not a whole
    // number and fails.
    const std::size_t end = i < 2 ? text.find(',', at) : text.size();
    if (end == std::string_view::npos) return false;
    const char* first = text.data() + at;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, parts[i]);
    if (ec != std::errc() || ptr != last || first == last) return false;
    at = end + 1;
  }
  pos = vyr::Pos{parts[0], parts[1], parts[2]};
  return true;
}

ArgRule Start(vyr::Pos& pos, bool* given) {
  // The rule keeps references to its targets, so they must outlive it.
  return {"start=", [&pos, given](std::string_view v) -> std::optional<std::string> {
            if (!ParsePosArg(v, pos)) return "want LINE,COLUMN,BYTE";
            if (given != nullptr) *given = true;
            return std::nullopt;
          }};
}

}  // namespace ovpolicy::casetest
