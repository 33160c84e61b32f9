// Reading JSON-form configuration files into syntax-neutral files.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/json/body.h"
#include "vyr/pos.h"

namespace ovpolicy::vyr::json {

/// A parsed JSON-form file and its diagnostics. `File` is null only when a named file could
/// not be opened or read.
struct [[nodiscard]] FileResult {
  std::shared_ptr<const vyr::File> File;
  /// The file's body, typed (the same object as `File->Body`).
  std::shared_ptr<const json::Body> JsonBody;
  vyr::Diagnostics Diags;
};

/// Parses `src` as if it began at `start` of the named file. Always returns a file: a root
/// that is neither an object nor an array is reported ("Root value must be object") and
/// replaced by an empty object. The file's navigation answers property paths.
FileResult ParseWithStartPos(std::string_view src, std::string_view filename, vyr::Pos start);

/// `ParseWithStartPos` from line 1, column 1, byte 0.
FileResult Parse(std::string_view src, std::string_view filename);

/// Reads the whole named file and parses it; when it cannot be opened or read, no file and one
/// error ("Failed to open file", "Failed to read file").
FileResult ParseFile(const std::string& filename);

}  // namespace ovpolicy::vyr::json
