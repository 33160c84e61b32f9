/*
 * Turns raw output bytes into printable lines that can be stored as an expectation and compared,
 * and puts real texts back where placeholders stand. The bytes are cut into lines, each line is
 * escaped and has its placeholders applied, and then the end of the output is marked. Both
 * directions go through one replacement routine that takes the list in order, so a text must be
 * listed before any shorter text it contains. Nothing is kept between calls.
 */
#include "casetest/output_text.h"

#include <cctype>
#include <cstdio>

#include "unicode/utf8.h"

namespace ovpolicy::casetest {

namespace {

// Gives false when fewer than `n` characters are left, so callers need no length check before it.
bool Digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[pos + i]))) return false;
  }
  return true;
}

// "YYYY/MM/DD hh:mm:ss" at `pos`.
bool DateTimeAt(std::string_view s, std::size_t pos) {
  // The length test must stand before the indexed separators: the whole form takes 19 characters,
  // and && stops before anything past the end is read.
  return Digits(s, pos, 4) && pos + 19 <= s.size() && s[pos + 4] == '/' && Digits(s, pos + 5, 2) &&
         s[pos + 7] == '/' && Digits(s, pos + 8, 2) && s[pos + 10] == ' ' &&
         Digits(s, pos + 11, 2) && s[pos + 13] == ':' && Digits(s, pos + 14, 2) &&
         s[pos + 16] == ':' && Digits(s, pos + 17, 2);
}

// Makes one pass per placeholder over the result of the previous pass. With "/h/bin/x" before
// "/h", "/h/bin/x" becomes "<EXE>"; in the other order it would become "<HOME>/bin/x". Text just
// inserted is not searched again in the same pass.
std::string Replace(std::string text, const std::vector<Placeholder>& placeholders, bool forward) {
  for (const Placeholder& p : placeholders) {
    const std::string& from = forward ? p.From : p.To;
    const std::string& to = forward ? p.To : p.From;
    // An empty text would be found at each position without moving `pos` forward, and the loop
    // would not end.
    if (from.empty()) continue;
    std::string out;
    for (std::size_t pos = 0;;) {
      const std::size_t at = text.find(from, pos);
      if (at == std::string::npos) {
        out.append(text, pos);
        break;
      }
      out.append(text, pos, at - pos).append(to);
      pos = at + from.size();
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<std::string> SectionLines(const Section* s) {
  return s == nullptr ? std::vector<std::string>() : SplitLines(s->Content);
}

std::string ApplyPlaceholders(std::string_view text, const std::vector<Placeholder>& placeholders) {
  return Replace(std::string(text), placeholders, true);
}

std::string ExpectationLine(std::string_view line, const std::vector<Placeholder>& placeholders) {
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    // Tested before any escaping, at each position, so a time anywhere in the line is replaced as
    // a unit.
    if (DateTimeAt(line, i)) {
      out += "<DATETIME>";
      i += 19;
      continue;
    }
    const auto c = static_cast<unsigned char>(line[i]);
    const unicode::Decoded d = unicode::DecodeAt(line, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (d.Codepoint < 0 || (c < 0x20 && c != '\t') || c == 0x7f) {
      // Writes one byte and then moves on by one, so a bad byte does not swallow a valid character
      // after it: FF C3 A9 gives "\xff" and an intact é.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.append(line.substr(i, d.Length));
      i += d.Length;
      continue;
    }
    ++i;
  }
  // Runs on the escaped text, so a placeholder text with a backslash would have to be written in
  // its escaped form to match.
  out = Replace(std::move(out), placeholders, true);
  // Comes after the placeholders, as they can change how the line ends. Only the last of several
  // spaces is rewritten, which is enough to make them all visible.
  if (!out.empty() && out.back() == ' ') {
    out.pop_back();
    out += "\\x20";
  }
  return out;
}

std::vector<std::string> ExpectationLines(std::string_view bytes,
                                          const std::vector<Placeholder>& placeholders) {
  std::vector<std::string> lines;
  for (const std::string& raw : SplitLines(bytes))
    lines.push_back(ExpectationLine(raw, placeholders));
  // Bytes that are not empty give at least one line, so back() is valid here.
  if (!bytes.empty() && bytes.back() != '\n') lines.back() += "<NOEOL>";
  // Walks back from the end and stops at the first line with text, so empty lines at the start or
  // in the middle stay empty.
  for (auto it = lines.rbegin(); it != lines.rend() && it->empty(); ++it) *it = "<EMPTY>";
  return lines;
}

std::string ExpandPlaceholders(std::string_view text,
                               const std::vector<Placeholder>& placeholders) {
  // Reverses the placeholders only; escapes, <DATETIME> and the line-end marks are left as they
  // are.
  return Replace(std::string(text), placeholders, false);
}

}  // namespace ovpolicy::casetest
