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
  std::string Name;
  bool Noeol = false;     // option `noeol`: the content's final line feed is dropped
  bool Escaped = false;   // option `escaped`: each line is decoded with backslash escapes
  std::string Content;    // the decoded bytes (inputs) or the raw text (expectations)
  std::size_t Line = 0;   // line number of the header, from 1
  std::string RawHeader;  // the header line exactly as written, with its line feed
  std::string RawBody;    // the body exactly as written
};

/// A parsed case file.
struct CaseFile {
  std::string Path;
  std::string Mode;               // from `mode: NAME [ARG...]`
  std::vector<std::string> Args;  // the words after the mode name
  std::string Preamble;           // the bytes before the first header, exactly
  std::vector<Section> Sections;

  /// Returns the section with this name, or null.
  const Section* Find(std::string_view name) const;
};

/// The result of `ParseCaseFile`: the file, or an error with its line.
struct ParseResult {
  CaseFile File;
  std::optional<std::string> Error;  // "LINE: message"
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
