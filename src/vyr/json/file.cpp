/*
 * Turns JSON text, given directly or read from a named file, into a syntax-neutral file whose body
 * and navigation share one parsed tree. The entry points meet in one helper template, which
 * parses, swaps an unusable root for an empty object, and then builds the body, the file and the
 * navigation over that root. They differ in how the source bytes reach the result: copied from the
 * caller's view or moved out of the read buffer. A failed read skips the helper and returns one
 * error.
 */
#include "vyr/json/file.h"

#include <string>
#include <utility>

#include "platform/regular_file.h"
#include "unicode/quote.h"
#include "value/value.h"
#include "vyr/json/navigation.h"
#include "vyr/json/parser.h"

namespace ovpolicy::vyr::json {

namespace {

// ParseWithStartPos with the file's bytes made by `bytes()`, called once the tree is built.
template <class MakeBytes>
FileResult ParseWith(std::string_view src, std::string_view filename, vyr::Pos start,
                     MakeBytes bytes) {
  const std::string name(filename);
  ParseResult parsed = ParseFileContent(src, name, start);
  FileResult res;
  res.Diags = std::move(parsed.Diags);
  NodePtr root = std::move(parsed.Root);
  // For `42` the error is added after the parser's own diagnostics. An array passes whatever its
  // elements are; they are not checked here.
  if (root->Kind() != NodeKind::Object && root->Kind() != NodeKind::Array) {
    res.Diags.Append(
        vyr::MakeDiagnostic(vyr::DiagError, "Root value must be object",
                            "The root value in a JSON-based configuration must be either a JSON "
                            "object or a JSON array of objects.",
                            root->StartRange()));
    const vyr::Range at{vyr::FileName(name), vyr::kInitialPos, vyr::kInitialPos};
    root = std::make_shared<const ObjectVal>(NodeList<ObjectAttr>{}, at, at, vyr::Range{});
  }
  res.JsonBody = std::make_shared<const json::Body>(root);
  auto file = std::make_shared<vyr::File>();
  file->Body = res.JsonBody;
  // Must follow the parse: `bytes()` may move out the very buffer `src` views, so `src` is not
  // used from here on.
  file->Bytes = bytes();
  file->Nav = std::make_shared<const Navigation>(root);
  res.File = std::move(file);
  return res;
}

}  // namespace

FileResult ParseWithStartPos(std::string_view src, std::string_view filename, vyr::Pos start) {
  return ParseWith(src, filename, start, [src] { return std::string(src); });
}

FileResult Parse(std::string_view src, std::string_view filename) {
  return ParseWithStartPos(src, filename, vyr::kInitialPos);
}

FileResult ParseFile(const std::string& filename) {
  platform::FileContent read = platform::ReadRegularFile(filename);
  if (read.ok()) {
    // The tree keeps no view of the text it was parsed from, so the bytes read move into the
    // file instead of being copied.
    const std::string_view view = read.Bytes;
    return ParseWith(view, filename, vyr::kInitialPos, [&read] { return std::move(read.Bytes); });
  }
  FileResult res;
  const std::string quoted = unicode::Quote(filename);
  switch (read.Failure.Status) {
    case platform::FileStatus::OpenFailed:
      res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Failed to open file",
                                           "The file " + quoted + " could not be opened."));
      break;
    case platform::FileStatus::NotRegular:
    case platform::FileStatus::TooLarge:
      // `Reason()` has to read on after "is", as in "is not a regular file (a directory)".
      res.Diags.Append(
          vyr::MakeDiagnostic(vyr::DiagError, "Failed to read file",
                              "The file " + quoted + " is " + read.Failure.Reason() + "."));
      break;
    default:
      res.Diags.Append(vyr::MakeDiagnostic(
          vyr::DiagError, "Failed to read file",
          "The file " + quoted + " was opened, but an error occured while reading it."));
      break;
  }
  return res;
}

}  // namespace ovpolicy::vyr::json
