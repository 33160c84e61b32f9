// The file parser cache: native-syntax and JSON-form files parsed once per file name.
#pragma once

// Thread-safety: a Parser is used by one thread at a time; the files it returns are immutable; safe
// to share.

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyr/body.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::vyr::vyrparse {

/// Parsed files by the file name the caller gave; an entry may hold no file (a JSON-form file
/// that could not be opened or read).
using FileMap = std::map<std::string, std::shared_ptr<const vyr::File>, std::less<>>;

/// A parsed file (none when it could not be read) and the diagnostics of its first parse.
struct [[nodiscard]] ParseResult {
  std::shared_ptr<const vyr::File> File;
  vyr::Diagnostics Diags;
};

/// Parses configuration files and keeps each under its file name, so a file is parsed once and
/// its diagnostics are reported once: a file asked for again comes back without diagnostics.
/// Its map of files feeds the source snippets of diagnostics. Entries are only ever added or
/// filled, never replaced or removed. The parser has no lock: use one parser from one thread at
/// a time (the files it returns are immutable and may be shared freely).
class Parser {
 public:
  /// A parser with an empty file map.
  Parser() = default;

  /// Parses `src` as native syntax under `filename` (from line 1, column 1, byte 0), unless a
  /// file of that name is cached: then the cached file and no diagnostics, `src` unused.
  ParseResult ParseVYR(std::string_view src, const std::string& filename);
  /// Reads and parses the named file as native syntax, unless it is cached. A file that cannot
  /// be read gives no file, one error "Failed to read file", and no map entry.
  ParseResult ParseVYRFile(const std::string& filename);
  /// Reads and parses the named file in the JSON form, unless it is cached. A file that cannot
  /// be opened or read gives no file and the JSON reader's error, and an entry without a file
  /// (which the next request for the name reads again).
  ParseResult ParseJSONFile(const std::string& filename);
  /// `ParseJSONFile` for a name ending in ".json", else `ParseVYRFile`.
  ParseResult ParseFile(const std::string& filename);
  /// `ParseFile` for every name in order, with the same results, diagnostics and map entries as
  /// those calls one after the other; the files not cached are read and parsed on several
  /// threads at once (see RunBounded).
  std::vector<ParseResult> ParseFiles(std::span<const std::string> filenames);

  /// The map of file names to files, as the parser holds it; readers treat an entry without a
  /// file (a file that could not be read) as absent.
  const FileMap& Files() const { return files_; }

 private:
  // The cached file of `filename`, or null (also for an entry without a file).
  std::shared_ptr<const vyr::File> Cached(const std::string& filename) const;
  // A parse of `filename` made without the map, and whether it gives the name a map entry.
  struct Fresh {
    ParseResult Result;
    bool Keep = false;
  };
  // Reads and parses the named file (JSON form for a name ending in ".json"), map untouched.
  static Fresh ParseFresh(const std::string& filename);
  // Notes a fresh parse in the map and hands its result on.
  ParseResult Commit(const std::string& filename, Fresh fresh);

  FileMap files_;
};

/// A parser with an empty file map.
inline Parser NewParser() { return Parser(); }

}  // namespace ovpolicy::vyr::vyrparse
