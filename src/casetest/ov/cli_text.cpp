/*
 * Makes the output of a command-line program comparable between runs: colour sequences are
 * removed, and log times, ids and connection times give way to fixed marks. For messages that may
 * be wrapped or boxed, text can also be flattened to single-spaced words, and snippets are then
 * looked up in it in order. Texts and snippets must go through the same flattening, or they would
 * not match.
 */
#include "casetest/ov/cli_text.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace ovpolicy::casetest {

// Removes ESC [ followed by digits and semicolons and ending in `m`: "\x1b[1;31mred" becomes
// "red". A sequence with another ending, such as "\x1b[2K", or one cut off by the end of the text
// is kept whole.
std::string StripSgr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
        ++j;
      if (j < text.size() && text[j] == 'm') {
        // Stops on the `m`; the loop's own increment steps past it.
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

// The length of the structured logger's time at the start of `line` ("2026-01-02T03:04:05.678"
// and "Z" or "+hhmm"/"-hhmm"), or 0.
std::size_t LogTimeLength(std::string_view line) {
  // `d` stands for a digit, any other character for itself. The shape has 23 characters, so a
  // match is 24 long with "Z" and 28 with an offset.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddd";
  // The extra one guarantees that the character after the shape, the zone, can be read.
  if (line.size() < kShape.size() + 1) return 0;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return 0;
  }
  std::size_t n = kShape.size();
  if (line[n] == 'Z') return n + 1;
  if ((line[n] != '+' && line[n] != '-') || line.size() < n + 5) return 0;
  for (std::size_t i = n + 1; i < n + 5; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
  }
  return n + 5;
}

// `line` with the digits after each " id=" and " pid=" replaced by "<PID>".
std::string HideIds(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // Length of the key found at `i`, or 0. Both keys begin with a space, so the end of a longer
    // word such as "uuid=" does not count.
    std::size_t key = 0;
    for (std::string_view k : {std::string_view(" id="), std::string_view(" pid=")}) {
      if (line.substr(i, k.size()) == k) key = k.size();
    }
    std::size_t digits = 0;
    while (key > 0 && i + key + digits < line.size() &&
           std::isdigit(static_cast<unsigned char>(line[i + key + digits]))) {
      ++digits;
    }
    // A key without digits after it is copied unchanged: " id=42 pid=x" becomes " id=<PID> pid=x".
    if (digits > 0) {
      out.append(line.substr(i, key)).append("<PID>");
      i += key + digits;
    } else {
      out += line[i++];
    }
  }
  return out;
}

}  // namespace

// Only lines that begin with a log time are changed, and ids are hidden only in those, so ordinary
// output that contains " id=" stays comparable.
std::string NormaliseLogLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // Includes the line feed, so line ends are copied as they were and a last line without one
    // stays without one.
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(0, len);
    if (const std::size_t time = LogTimeLength(line); time > 0) {
      out.append("<LOGTIME>").append(HideIds(line.substr(time)));
    } else {
      out.append(line);
    }
    text.remove_prefix(len);
  }
  return out;
}

// Replaces just the number: "Failed to connect to h after 12 ms: x" becomes "Failed to connect to
// h after <MS> ms: x".
std::string HideConnectTimes(std::string_view text) {
  static constexpr std::string_view kFailed = "Failed to connect to ";
  static constexpr std::string_view kAfter = " after ";
  static constexpr std::string_view kMs = " ms: ";
  std::string out;
  out.reserve(text.size());
  // Start of the text not yet copied. A message that does not fit is skipped with `continue` and
  // copied later along with what follows it.
  std::size_t done = 0;
  for (std::size_t at = text.find(kFailed); at != std::string_view::npos;
       at = text.find(kFailed, at + kFailed.size())) {
    // Keeps the search for " after " within the line of the message; the minimum covers a last
    // line without a line feed.
    const std::size_t eol = std::min(text.find('\n', at), text.size());
    const std::size_t after = text.substr(at, eol - at).find(kAfter);
    if (after == std::string_view::npos) continue;
    const std::size_t digits = at + after + kAfter.size();
    std::size_t end = digits;
    while (end < eol && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == digits || text.substr(end, kMs.size()) != kMs) continue;
    out.append(text.substr(done, digits - done)).append("<MS>");
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

std::string NormaliseForSnippets(std::string_view text) {
  std::string plain = StripSgr(text);
  std::string out;
  // A pending gap, written only before the next visible character. Runs thus become one space, and
  // gaps at the start and end vanish: "│ a\n│ b" becomes "a b".
  bool space = false;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(plain[i]);
    // Box drawing: U+2500..U+257F, encoded E2 94 80 .. E2 95 BF.
    if (c == 0xE2 && i + 2 < plain.size() &&
        (static_cast<unsigned char>(plain[i + 1]) == 0x94 ||
         static_cast<unsigned char>(plain[i + 1]) == 0x95)) {
      // Skips the other two bytes of the character and counts it as a gap, so words on either side
      // of a border stay apart.
      i += 2;
      space = true;
      continue;
    }
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// On success returns the flattened snippets in order. At the first one missing it adds a message
// and the whole flattened text, then stops, so the mismatch can be read from the output.
std::vector<std::string> SnippetsInOrder(std::string_view stderrText,
                                         const std::vector<std::string>& snippets) {
  const std::string text = NormaliseForSnippets(stderrText);
  std::vector<std::string> out;
  std::size_t at = 0;
  for (const std::string& raw : snippets) {
    std::string snippet = NormaliseForSnippets(raw);
    // An empty snippet would match anywhere and prove nothing.
    if (snippet.empty()) continue;
    std::size_t found = text.find(snippet, at);
    if (found == std::string::npos) {
      out.push_back("not found in order: " + snippet);
      out.push_back(text);
      return out;
    }
    out.push_back(snippet);
    // The next search starts after this match, so a snippet listed twice must occur twice.
    at = found + snippet.size();
  }
  return out;
}

}  // namespace ovpolicy::casetest
