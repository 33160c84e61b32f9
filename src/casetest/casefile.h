// Case files: a mode line and named sections holding inputs and expected outputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::casetest {

/// One section: `--- NAME [OPTION...]` and the lines up to the next header.
struct Section {
  std::string name;
  bool noeol = false;     // option `noeol`: the content's final line feed is dropped
  bool escaped = false;   // option `escaped`: each line is decoded with backslash escapes
  std::string content;    // the decoded bytes (inputs) or the raw text (expectations)
  std::size_t line = 0;   // line number of the header, from 1
  std::string rawHeader;  // the header line exactly as written, with its line feed
  std::string rawBody;    // the body exactly as written
};

/// A parsed case file.
struct CaseFile {
  std::string path;
  std::string mode;               // from `mode: NAME [ARG...]`
  std::vector<std::string> args;  // the words after the mode name
  std::string preamble;           // the bytes before the first header, exactly
  std::vector<Section> sections;

  /// Returns the section with this name, or null.
  const Section* Find(std::string_view name) const;
};

/// The result of `ParseCaseFile`: the file, or an error with its line.
struct ParseResult {
  CaseFile file;
  std::optional<std::string> error;  // "LINE: message"
};

/// Parses the bytes of a case file.
ParseResult ParseCaseFile(std::string_view bytes, std::string path);

/// Returns the lines of an expectation section's body: split at line feeds, trailing empty
/// lines dropped.
std::vector<std::string> ExpectationLines(std::string_view body);

/// Returns the case file's bytes with the bodies of the named expectation sections replaced
/// by `lines` (blank lines that followed the old body are kept); sections that are not in
/// the file are appended at the end in the given order.
std::string RewriteCaseFile(
    const CaseFile& file,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& replacements);

}  // namespace ovpolicy::casetest
