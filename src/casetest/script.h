// What the scripted modes share: a script run line by line through a vocabulary of steps, the
// words and quoted texts of a line, and the process environment of one case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casetest/args.h"

namespace ovpolicy::casetest {

/// One line of a script: its number (from 1), its text, its first word and what follows it.
struct ScriptLine {
  std::size_t Number = 0;
  std::string Text;
  std::string Op;
  std::string Rest;
};

/// A step of a vocabulary: what a line that starts with its word does; an error text fails it.
using ScriptStep = std::function<std::optional<std::string>(const ScriptLine&)>;
using Vocabulary = std::map<std::string, ScriptStep, std::less<>>;

/// How a script runs.
struct ScriptOptions {
  bool KeepGoing = false;  // run every line and collect the errors, else stop at the first
  ScriptStep Otherwise;    // a line whose word has no step; null: the error "unknown step"
  /// The text before each error; null: none.
  std::function<std::string(const ScriptLine&)> Where;
};

/// Runs each line of `script` through the step of its first word (blank lines and lines
/// starting with `#` are skipped); returns the errors (at most one unless `KeepGoing`).
std::vector<std::string> RunScript(std::string_view script, const Vocabulary& steps,
                                   const ScriptOptions& options = {});

/// The words of `line` separated by spaces; a word that starts with `"` runs to the closing
/// quote (a backslash escapes the next byte) and keeps its quotes.
std::vector<std::string> ScriptWords(std::string_view line);

/// The words of `line` as `ScriptWords` cuts them, each quoted word decoded (`Unquote`); none,
/// with `error` set, for a quote that is not closed or a bad escape.
std::optional<std::vector<std::string>> UnquotedWords(std::string_view line, std::string& error);

/// The words of `text` between spaces and tabs.
std::vector<std::string> SplitWords(std::string_view text);

/// `text` without the spaces and tabs at either end (with `cr`, nor carriage returns at its end).
std::string_view Trim(std::string_view text, bool cr = false);

/// The bytes of a quoted word `"..."` with the escapes of input sections, or none.
std::optional<std::string> Unquote(std::string_view word);

/// Takes a leading "QUOTED" word off `s` (escapes as in input sections) into `out`; `s` keeps
/// the trimmed rest. Returns the problem, if any.
std::optional<std::string> TakeQuoted(std::string_view& s, std::string& out);

/// Sets environment variables for its lifetime and restores the earlier values after.
/// Thread contract: one thread (the environment is the process's).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  /// Sets each NAME to TEXT.
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  /// Sets `name` to `value`.
  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ovpolicy::casetest
