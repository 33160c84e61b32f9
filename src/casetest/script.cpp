/*
 * Cuts script text into lines and words, decodes quoted words, and changes environment variables
 * for a limited time. RunScript hands each line to a step found by its first word, and a step can
 * cut the rest of its line with the word functions here. ScriptWords and UnquotedWords share one
 * cutter, so they agree on where a word ends; SplitWords knows nothing of quotes. Failures come
 * back as texts or empty optionals.
 */
#include "casetest/script.h"

#include <algorithm>
#include <cstdlib>

#include "casetest/escape.h"

namespace ovpolicy::casetest {

std::vector<std::string> RunScript(std::string_view script, const Vocabulary& steps,
                                   const ScriptOptions& options) {
  std::vector<std::string> errors;
  std::size_t number = 0;
  for (std::size_t start = 0; start < script.size() && (options.KeepGoing || errors.empty());) {
    std::size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    ScriptLine line;
    // Counted before blank and comment lines are skipped, so the number matches the line's place
    // in the script.
    line.Number = ++number;
    line.Text = std::string(script.substr(start, end - start));
    // When the last line has no newline, `end` is the script's size and this steps one past it,
    // which ends the loop.
    start = end + 1;
    const std::size_t first = line.Text.find_first_not_of(' ');
    if (first == std::string::npos || line.Text[first] == '#') continue;
    const std::size_t sp = line.Text.find(' ', first);
    line.Op = line.Text.substr(first, sp - first);
    // Drops just the one space after the word: `  set  a` gives Op `set` and Rest ` a`.
    if (sp != std::string::npos) line.Rest = line.Text.substr(sp + 1);
    const auto it = steps.find(line.Op);
    std::optional<std::string> err;
    if (it != steps.end()) {
      err = it->second(line);
    } else if (options.Otherwise) {
      err = options.Otherwise(line);
    } else {
      err = "unknown step";
    }
    if (err) errors.push_back((options.Where ? options.Where(line) : "") + *err);
  }
  return errors;
}

namespace {

// The words of ScriptWords; `open` is set when a quoted word runs to the end unclosed.
std::vector<std::string> CutWords(std::string_view line, bool& open) {
  std::vector<std::string> out;
  std::size_t i = 0;
  open = false;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (line[i] == '"') {
      j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      // The scan stops on the closing quote, or at or past the end if there is none; a backslash
      // as the last byte makes it step beyond the end, which the min below brings back.
      open = open || j >= line.size();
      j = std::min(j + 1, line.size());
    } else {
      while (j < line.size() && line[j] != ' ') ++j;
    }
    // A quoted word ends at its closing quote even with no space after it, so `"a b"c` gives two
    // words, `"a b"` and `c`.
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::vector<std::string> ScriptWords(std::string_view line) {
  bool open = false;
  return CutWords(line, open);
}

std::optional<std::vector<std::string>> UnquotedWords(std::string_view line, std::string& error) {
  bool open = false;
  std::vector<std::string> words = CutWords(line, open);
  // Must come before the decoding: once no quote is open, each word that starts with a quote also
  // ends with one, and the `size() - 2` below cannot wrap.
  if (open) {
    error = "unterminated quote in \"" + std::string(line) + "\"";
    return std::nullopt;
  }
  for (std::string& w : words) {
    if (w.front() != '"') continue;
    UnescapeResult decoded = Unescape(std::string_view(w).substr(1, w.size() - 2));
    if (decoded.Error) {
      error = "bad escape in \"" + std::string(line) + "\": " + *decoded.Error;
      return std::nullopt;
    }
    w = std::move(decoded.Bytes);
  }
  return words;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
    // False only when blanks end the text, where no word follows them.
    if (pos > start) out.emplace_back(text.substr(start, pos - start));
  }
  return out;
}

// The result is a view into the caller's bytes, which must outlive it.
std::string_view Trim(std::string_view s, bool cr) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || (cr && s.back() == '\r'))) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::string> Unquote(std::string_view w) {
  // The size test keeps out a lone `"`, which is both the first and the last byte.
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return std::nullopt;
  UnescapeResult u = Unescape(w.substr(1, w.size() - 2));
  if (u.Error) return std::nullopt;
  return u.Bytes;
}

// On failure `out` is untouched and `s` has lost only its outer blanks.
std::optional<std::string> TakeQuoted(std::string_view& s, std::string& out) {
  s = Trim(s, true);
  if (s.empty() || s.front() != '"') return "want a quoted text";
  std::size_t end = 1;
  while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
  if (end >= s.size()) return "unterminated quoted text";
  UnescapeResult u = Unescape(s.substr(1, end - 1));
  if (u.Error) return *u.Error;
  out = std::move(u.Bytes);
  s = Trim(s.substr(end + 1), true);
  return std::nullopt;
}

ScopedEnv::ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [name, text] : vars) Set(name, text);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  const char* old = std::getenv(name.c_str());
  // Copied before setenv runs, since that call may invalidate the pointer from getenv. An empty
  // optional records that the variable was not set.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so that a name set twice ends at its earliest value: if A was unset and then set
  // to 1 and 2, this puts back 1 and then unsets it.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace ovpolicy::casetest
