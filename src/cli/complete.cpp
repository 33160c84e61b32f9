/*
 * Turns a command line and a cursor position into completion candidates. Complete cuts the line at
 * the cursor, ParseArgs splits it into words, Options walks down the command tree along the
 * completed words and gathers what that level offers, and a prefix filter keeps what fits the last
 * word. A bad cursor position is merely traced, and the whole line is then used. An Args built
 * here holds at least one word, which the helpers rely on.
 */
#include "cli/complete.h"

#include <charconv>
#include <cstdlib>
#include <set>

#include "unicode/charclass.h"
#include "unicode/utf8.h"

namespace ovpolicy::cli::complete {

namespace {

// Length of the white-space character at `pos`, or 0 when there is none.
std::size_t WhiteSpaceAt(const std::string& text, std::size_t pos) {
  const unicode::Decoded d = unicode::DecodeAt(text, pos);
  if (d.Codepoint < 0 || !unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint))) return 0;
  return d.Length;
}

std::vector<std::string> Fields(const std::string& line, bool& endsInSpace) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;
  endsInSpace = false;
  // White space is skipped as a whole character while other bytes are copied one at a time, so
  // bytes that form no valid character stay in the word unchanged.
  for (std::size_t i = 0; i < line.size();) {
    if (const std::size_t n = WhiteSpaceAt(line, i); n > 0) {
      if (inWord) out.push_back(std::move(word));
      word.clear();
      inWord = false;
      endsInSpace = true;
      i += n;
    } else {
      word.push_back(line[i]);
      inWord = true;
      endsInSpace = false;
      ++i;
    }
  }
  if (inWord) out.push_back(std::move(word));
  return out;
}

Args ArgsFrom(std::vector<std::string> all) {
  Args a;
  // An empty list gets one empty word, which keeps end() - 1 and back() valid below.
  if (all.empty()) all.emplace_back();
  a.All = std::move(all);
  a.Completed.assign(a.All.begin(), a.All.end() - 1);
  a.Last = a.All.back();
  if (!a.Completed.empty()) a.LastCompleted = a.Completed.back();
  return a;
}

Args Rest(const Args& a, std::size_t from) {
  return ArgsFrom(
      std::vector<std::string>(a.All.begin() + static_cast<std::ptrdiff_t>(from), a.All.end()));
}

void AddPredicted(const Predictor& p, const Args& a, std::vector<std::string>& options) {
  if (!p) return;
  // The returned vector lives until the loop ends, so its strings can be moved out.
  for (std::string& s : p(a)) options.push_back(std::move(s));
}

// The options at the level the completed words lead to.
std::vector<std::string> Options(const Command& cmd, const Flags& global, const Args& a) {
  // The first completed word that names a subcommand leads down; unknown words before it are
  // skipped. For "p x a " with a subcommand a, i is 1 and Rest starts at 2, leaving the empty last
  // word. As i + 1 never exceeds the number of completed words, Rest keeps the word being
  // completed.
  for (std::size_t i = 0; i < a.Completed.size(); ++i) {
    const auto sub = cmd.Sub.find(a.Completed[i]);
    if (sub != cmd.Sub.end()) return Options(sub->second, global, Rest(a, i + 1));
  }
  std::vector<std::string> options;
  // The word after a flag with a predictor is that flag's value.
  for (const Flags* flags : {&cmd.Flags, &global}) {
    const auto f = flags->find(a.LastCompleted);
    // A flag with an empty predictor has no value to offer, so the ordinary options follow it.
    if (f != flags->end() && f->second) {
      AddPredicted(f->second, a, options);
      return options;
    }
  }
  for (const auto& [name, sub] : cmd.Sub) options.push_back(name);
  const bool dash = !a.Last.empty() && a.Last[0] == '-';
  for (const Flags* flags : {&cmd.Flags, &global}) {
    for (const auto& [name, predictor] : *flags) {
      // Dashed names wait until the word itself starts with a dash; other names are offered like
      // command words.
      if (!name.empty() && name[0] == '-' && !dash) continue;
      options.push_back(name);
    }
  }
  AddPredicted(cmd.Args, a, options);
  return options;
}

std::string ListText(const std::vector<std::string>& list) {
  std::string s = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) s += ' ';
    s += list[i];
  }
  return s + "]";
}

// Parses a decimal integer with an optional sign; an error text on failure.
std::optional<std::string> ParsePoint(const std::string& text, long long& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  unsigned long long magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow, end still lies past the digits, so trailing text is reported as a syntax error
  // before the range is considered. A second sign, as in "+-5", fails because the unsigned parse
  // accepts none.
  if (digits.empty() || end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
    return "parsing \"" + text + "\": invalid syntax";
  }
  constexpr unsigned long long kMax = 9223372036854775807ULL;
  // The negative side reaches one further, down to -9223372036854775808.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return "parsing \"" + text + "\": value out of range";
  }
  value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return std::nullopt;
}

}  // namespace

std::optional<Request> RequestFromEnvironment() {
  const char* line = std::getenv("COMP_LINE");
  if (line == nullptr || *line == '\0') return std::nullopt;
  Request r;
  r.Line = line;
  if (const char* point = std::getenv("COMP_POINT")) r.Point = point;
  r.Debug = std::getenv("COMP_DEBUG") != nullptr;
  return r;
}

Args ParseArgs(const std::string& line) {
  bool endsInSpace = false;
  std::vector<std::string> words = Fields(line, endsInSpace);
  if (endsInSpace) words.emplace_back();
  if (!words.empty()) words.erase(words.begin());  // the program name
  if (!words.empty()) {
    const std::string last = std::move(words.back());
    words.pop_back();
    std::size_t start = 0;
    // A trailing "=" leaves an empty last word: "-level=" becomes "-level" and "", which makes the
    // flag the completed word before its value.
    for (;;) {
      const std::size_t eq = last.find('=', start);
      words.push_back(last.substr(start, eq == std::string::npos ? std::string::npos : eq - start));
      if (eq == std::string::npos) break;
      start = eq + 1;
    }
  }
  return ArgsFrom(std::move(words));
}

Answer Complete(const Command& root, const Request& request) {
  Answer answer;
  const auto trace = [&](std::string message) {
    if (request.Debug) answer.Trace.push_back(std::move(message));
  };
  std::string line = request.Line;
  if (request.Point) {
    long long point = 0;
    if (std::optional<std::string> err = ParsePoint(*request.Point, point)) {
      trace("Failed parsing point " + *request.Point + ": " + *err);
    } else if (point < 0 || static_cast<unsigned long long>(point) > line.size()) {
      trace("Failed parsing point " + *request.Point + ": out of range for a line of " +
            std::to_string(line.size()) + " bytes");
    } else {
      line.resize(static_cast<std::size_t>(point));
    }
  }
  trace("Completing phrase: " + line);
  const Args args = ParseArgs(line);
  trace("Completing last field: " + args.Last);
  std::vector<std::string> options = Options(root, root.GlobalFlags, args);
  trace("Options: " + ListText(options));
  std::set<std::string> seen;
  for (const std::string& o : options) {
    // A candidate shorter than the last word compares unequal. The set drops repeats, such as a
    // flag found in both of the root's flag maps, and the first occurrence keeps its place.
    if (o.compare(0, args.Last.size(), args.Last) == 0 && seen.insert(o).second) {
      answer.Candidates.push_back(o);
    }
  }
  trace("Matches: " + ListText(answer.Candidates));
  return answer;
}

}  // namespace ovpolicy::cli::complete
