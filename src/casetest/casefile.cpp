/*
 * Turns the bytes of a case file into a mode, its arguments and named sections, and writes such a
 * file back with some bodies replaced. Parsing keeps two forms of each section: the raw header and
 * body for rewriting, and the decoded content for use as input. Because the raw pieces join up to
 * the original text, a rewrite can leave untouched sections as they were. Parsing stops at the
 * first error and returns it with its line number, beside whatever was read up to then.
 */
#include "casetest/casefile.h"

#include <utility>

#include "casetest/escape.h"
#include "casetest/script.h"

namespace ovpolicy::casetest {

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// Dropping the carriage return lets mode lines and headers with CRLF endings parse like the rest;
// section content does not pass through here.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The space belongs to the mark, so "----" and "---x" are body lines.
bool IsHeader(std::string_view line) { return line.substr(0, 4) == "--- "; }

std::string At(std::size_t line, const std::string& msg) {
  return std::to_string(line) + ": " + msg;
}

}  // namespace

// The pointer leads into `Sections` and holds only until that vector changes or goes away.
const Section* CaseFile::Find(std::string_view name) const {
  for (const Section& s : Sections) {
    if (s.Name == name) return &s;
  }
  return nullptr;
}

ParseResult ParseCaseFile(std::string_view bytes, std::string path) {
  ParseResult res;
  CaseFile& file = res.File;
  file.Path = std::move(path);

  // Cut the file into lines, each with its line feed (the last may lack one).
  std::vector<std::string_view> lines;
  // The lines are views into `bytes`. A final line feed starts no extra empty line: "a\nb\n" gives
  // two lines.
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t lf = bytes.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  // Only the line feed is cut; a carriage return stays as part of the content.
  const auto body = [](std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
  };

  bool sawMode = false;
  std::size_t i = 0;
  // The scan goes on after the mode line is found, so that a second one is noticed anywhere before
  // the first header.
  for (; i < lines.size() && !IsHeader(lines[i]); ++i) {
    file.Preamble.append(lines[i]);
    const std::string_view text = TrimRight(body(lines[i]));
    if (text.substr(0, 5) == "mode:") {
      if (sawMode) {
        res.Error = At(i + 1, "a second mode line");
        return res;
      }
      std::vector<std::string> words = SplitWords(text.substr(5));
      if (words.empty()) {
        res.Error = At(i + 1, "the mode line names no mode");
        return res;
      }
      sawMode = true;
      file.Mode = words.front();
      file.Args.assign(words.begin() + 1, words.end());
    }
  }
  if (!sawMode) {
    res.Error = At(1, "no \"mode: NAME\" line before the first section");
    return res;
  }

  // Each pass starts on a header, since the preamble loop and the body loop both stop only at a
  // header or at the end.
  while (i < lines.size()) {
    Section s;
    s.Line = i + 1;
    s.RawHeader = std::string(lines[i]);
    const std::vector<std::string> words = SplitWords(TrimRight(body(lines[i]).substr(4)));
    if (words.empty()) {
      res.Error = At(s.Line, "a section header without a name");
      return res;
    }
    s.Name = words.front();
    for (char c : s.Name) {
      if (!IsNameChar(c)) {
        res.Error = At(s.Line, "invalid section name \"" + EscapeBytes(s.Name) + "\"");
        return res;
      }
    }
    for (std::size_t w = 1; w < words.size(); ++w) {
      // The option's own flag marks it as seen, so a repeated option falls through to the error.
      if (words[w] == "noeol" && !s.Noeol) {
        s.Noeol = true;
      } else if (words[w] == "escaped" && !s.Escaped) {
        s.Escaped = true;
      } else {
        res.Error =
            At(s.Line, "unknown or repeated section option \"" + EscapeBytes(words[w]) + "\"");
        return res;
      }
    }
    // The new section is not in the list yet, so this finds only earlier ones. Names stay unique,
    // which lookup by name depends on.
    if (file.Find(s.Name) != nullptr) {
      res.Error = At(s.Line, "a second section \"" + s.Name + "\"");
      return res;
    }
    ++i;
    const std::size_t first = i;
    for (; i < lines.size() && !IsHeader(lines[i]); ++i) s.RawBody.append(lines[i]);

    // The content: every line with a line feed, the last one too.
    std::string content;
    // Headers were recognized before decoding, so an escaped line may decode to text that starts
    // with "--- " and still be content.
    for (std::size_t j = first; j < i; ++j) {
      std::string_view line = body(lines[j]);
      if (s.Escaped) {
        const UnescapeResult u = Unescape(line);
        if (u.Error) {
          res.Error = At(j + 1, *u.Error);
          return res;
        }
        content += u.Bytes;
      } else {
        content.append(line);
      }
      // A last line without a line feed gets one here: "ab" and "ab\n" both give "ab\n".
      content += '\n';
    }
    if (s.Noeol) {
      // Content is empty only when the section has no lines at all; a single blank line gives
      // "\n", which `noeol` turns into an empty input.
      if (content.empty()) {
        res.Error = At(s.Line, "\"noeol\" on an empty section");
        return res;
      }
      content.pop_back();
    }
    s.Content = std::move(content);
    file.Sections.push_back(std::move(s));
  }
  return res;
}

std::vector<std::string> ExpectationLines(std::string_view body) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < body.size();) {
    const std::size_t lf = body.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? body.size() : lf;
    out.emplace_back(body.substr(pos, end - pos));
    pos = lf == std::string_view::npos ? body.size() : lf + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string RewriteCaseFile(
    const CaseFile& file,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& replacements) {
  // If a name is listed twice, the first entry is used.
  const auto find = [&](const std::string& name) -> const std::vector<std::string>* {
    for (const auto& [n, lines] : replacements) {
      if (n == name) return &lines;
    }
    return nullptr;
  };
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
      out += l;
      out += '\n';
    }
    return out;
  };

  std::string out = file.Preamble;
  for (const Section& s : file.Sections) {
    out += s.RawHeader;
    // A header that ends the file may lack its line feed; without this a new body would run into
    // it.
    if (!s.RawHeader.empty() && s.RawHeader.back() != '\n') out += '\n';
    const std::vector<std::string>* repl = find(s.Name);
    if (repl == nullptr) {
      out += s.RawBody;
      continue;
    }
    // Keep the blank lines that separated the old body from the next section.
    std::size_t newlines = 0;
    while (newlines < s.RawBody.size() && s.RawBody[s.RawBody.size() - 1 - newlines] == '\n') {
      ++newlines;
    }
    const bool onlyBlank = newlines == s.RawBody.size();
    // "old\n\n\n" ends in three line feeds, but the first closes the last text line, so two blank
    // lines are kept. In a body of line feeds alone, each one is a blank line.
    const std::size_t blanks = onlyBlank ? newlines : (newlines > 0 ? newlines - 1 : 0);
    out += joined(*repl);
    out.append(blanks, '\n');
  }
  for (const auto& [name, lines] : replacements) {
    if (file.Find(name) != nullptr) continue;
    // A kept body at the end of the file may lack its line feed, and a header must start on a new
    // line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "--- " + name + "\n";
    out += joined(lines);
  }
  return out;
}

}  // namespace ovpolicy::casetest
