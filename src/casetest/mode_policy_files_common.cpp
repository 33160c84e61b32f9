/*
 * Reads the `files` and `options` sections into the parsed files and inputs of a policy run. The
 * files text is cut at its `=== ` header lines, and each header with the text below it is parsed
 * into one file record. Option lines are sorted by their first word into inputs, sensitive names
 * and environment entries, or handed to the caller's own handler. Files are read first and options
 * only if that worked, so one error is reported. Syntax problems inside a policy file are not such
 * errors: they collect as diagnostics.
 */
#include "casetest/mode_policy_files_common.h"

#include <cstdlib>

#include "casetest/mode.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/mode_runtime_plugins.h"
#include "policy/lang/input.h"
#include "policy/types/enforcement_level.h"
#include "vyr/json/file.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace rt = policy::runtime;

// The first word of `s`, taken off it.
std::string TakeWord(std::string_view& s) {
  // Trimmed at both steps, so after the last word `s` is empty and callers can use that to detect
  // the end. Blank input gives an empty word.
  s = Trim(s);
  std::size_t end = s.find_first_of(" \t");
  std::string word(s.substr(0, end));
  s = end == std::string_view::npos ? std::string_view() : Trim(s.substr(end));
  return word;
}

std::optional<std::string> AddFile(PolicyCaseFiles& out, std::string_view header,
                                   const std::string& text) {
  rt::framework::File f;
  f.Path = TakeWord(header);
  if (f.Path.empty()) return "=== needs a path";
  // Splits at the last slash: `a/b/c.x` gives name `c.x` and directory `a/b`, while a bare `c.x`
  // gets the directory `.`.
  const std::size_t slash = f.Path.rfind('/');
  f.Name = f.Path.substr(slash == std::string::npos ? 0 : slash + 1);
  f.PolicySetDirPath = slash == std::string::npos ? "." : f.Path.substr(0, slash);
  // Options may come in any order, and a repeated one replaces the earlier value.
  while (!header.empty()) {
    std::string word = TakeWord(header);
    if (word.starts_with("set=")) {
      f.PolicySetName = word.substr(4);
    } else if (word.starts_with("level=")) {
      f.EnforcementLevel = policy::types::ParseEnforcementLevel(word.substr(6));
      if (!f.EnforcementLevel) return "unknown level \"" + word.substr(6) + "\"";
    } else {
      return "unknown file option \"" + word + "\"";
    }
  }
  std::shared_ptr<const vyr::File> parsed;
  // The extension alone picks the syntax, and the match is case-sensitive; every other name is
  // read as native syntax.
  if (f.Path.ends_with(".json")) {
    auto r = vyr::json::Parse(text, f.Path);
    parsed = r.File;
    out.ParseDiags.Extend(r.Diags);
  } else {
    auto r = vyr::vyrsyntax::ParseConfig(text, f.Path, vyr::kInitialPos);
    parsed = r.File;
    out.ParseDiags.Extend(r.Diags);
  }
  f.Content = parsed;
  // emplace refuses a key that is already in the container, which is how a repeated file is
  // noticed.
  if (!out.Files.emplace(std::move(f), parsed).second) return "a file is given twice";
  return std::nullopt;
}

// `NAME = VALUE` or `NAME text "TEXT"` into `inputs`.
std::optional<std::string> AddInput(std::string_view rest, rt::InputMap& inputs) {
  std::string name = TakeWord(rest);
  if (name.empty()) return "want a name";
  // The text form becomes a StringInput holding the raw string; otherwise the rest, with its `=`,
  // goes to the value reader. In both forms a later line for the same name replaces the earlier
  // one.
  if (rest.starts_with("text")) {
    rest.remove_prefix(4);
    std::string text;
    if (auto err = TakeQuoted(rest, text)) return err;
    inputs[name] = std::make_shared<policy::lang::StringInput>(std::move(text));
    return std::nullopt;
  }
  value::TypedValue v;
  if (auto err = ParseRuntimeValue(rest, v)) return err;
  inputs[name] = std::make_shared<policy::lang::ValueInput>(std::move(v));
  return std::nullopt;
}

}  // namespace

PolicyCaseFiles ParsePolicyCaseFiles(const Section* section) {
  PolicyCaseFiles out;
  if (section == nullptr) return out;
  std::string_view text = section->Content;
  std::optional<std::string> header;
  std::string body;
  // Hands over the file collected so far. Before the first header there is none, so it succeeds
  // without doing anything.
  auto flush = [&]() -> bool {
    if (!header) return true;
    if (auto err = AddFile(out, *header, body)) {
      out.Error = "files: " + *err;
      return false;
    }
    return true;
  };
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The space is part of the marker, so a line holding only `===` counts as file text.
    if (line.starts_with("=== ")) {
      if (!flush()) return out;
      header = std::string(line.substr(4));
      body.clear();
    } else if (!header) {
      // Blank lines before the first header are accepted; other text has no file to belong to.
      if (!Trim(line).empty()) {
        out.Error = "files: text before the first === line";
        return out;
      }
    } else {
      body.append(line);
      // Every line gets a newline back, so a file's text ends in one even if the section does not.
      body.push_back('\n');
    }
  }
  // No later header closes the last file, so it is added here. The result can be ignored because a
  // failure is already in `out.Error`.
  flush();
  return out;
}

PolicyCaseInputs ParsePolicyCaseInputs(
    const Section* section,
    const std::function<std::optional<std::string>(std::string_view line)>& other) {
  PolicyCaseInputs out;
  if (section == nullptr) return out;
  auto err =
      ForEachCaseLine(section->Content, [&](std::string_view line) -> std::optional<std::string> {
        std::string_view rest = line;
        const std::string word = TakeWord(rest);
        if (word == "input") return AddInput(rest, *out.Inputs);
        if (word == "setinput") {
          std::string dir = TakeWord(rest);
          auto& map = out.PolicySetInputs[dir];
          // The directory's map is made on first use, and later lines for the same directory add
          // to it.
          if (!map) map = std::make_shared<rt::InputMap>();
          return AddInput(rest, *map);
        }
        if (word == "sensitive") {
          std::string dir = TakeWord(rest);
          std::string name = TakeWord(rest);
          // Leftover text is refused as well, so a third word is an error and not silently
          // dropped.
          if (name.empty() || !rest.empty()) return "want sensitive DIR NAME";
          out.PolicySetSensitiveVariables[dir].push_back(std::move(name));
          return std::nullopt;
        }
        if (word == "env") {
          std::string name = TakeWord(rest);
          std::string text;
          if (auto e = TakeQuoted(rest, text)) return e;
          out.Env.emplace_back(std::move(name), std::move(text));
          return std::nullopt;
        }
        // Asked only after the built-in words, so a caller's handler can add options but not
        // redefine these. It gets the whole line, first word included.
        if (other) return other(line);
        return "unknown option \"" + word + "\"";
      });
  if (err) out.Error = "options: " + *err;
  return out;
}

}  // namespace ovpolicy::casetest

namespace ovpolicy::casetest {

// Gives other modes the same input notation, since AddInput itself is local to this file.
std::optional<std::string> ParsePolicyCaseInput(std::string_view rest,
                                                policy::runtime::InputMap& inputs) {
  return AddInput(rest, inputs);
}

PolicyCase ReadPolicyCase(
    const CaseFile& file,
    const std::function<std::optional<std::string>(std::string_view line)>& other) {
  PolicyCase out;
  if ((out.Error = NoArgs(file))) return out;
  out.Files = ParsePolicyCaseFiles(file.Find("files"));
  // Skipped after a files error, which leaves the inputs at their defaults.
  if (!out.Files.Error) out.Inputs = ParsePolicyCaseInputs(file.Find("options"), other);
  out.Error = out.Files.Error ? out.Files.Error : out.Inputs.Error;
  return out;
}

}  // namespace ovpolicy::casetest
