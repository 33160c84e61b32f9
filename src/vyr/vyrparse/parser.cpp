#include "vyr/vyrparse/parser.h"

#include <utility>

#include "platform/regular_file.h"
#include "unicode/quote.h"
#include "vyr/json/file.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrparse {
namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::shared_ptr<const vyr::File> Parser::Cached(const std::string& filename) const {
  auto it = files_.find(filename);
  return it == files_.end() ? nullptr : it->second;
}

ParseResult Parser::ParseVYR(std::string_view src, const std::string& filename) {
  if (auto file = Cached(filename)) return {std::move(file), {}};
  vyrsyntax::ConfigResult parsed = vyrsyntax::ParseConfig(src, filename, vyr::kInitialPos);
  std::shared_ptr<const vyr::File> file = std::move(parsed.File);
  files_[filename] = file;
  return {std::move(file), std::move(parsed.Diags)};
}

ParseResult Parser::ParseVYRFile(const std::string& filename) {
  if (auto file = Cached(filename)) return {std::move(file), {}};
  const platform::FileContent src = platform::ReadRegularFile(filename);
  if (!src.ok()) {
    // A named pipe, a device or a file past the bound says so; other failures keep the plain text.
    const platform::FileStatus status = src.failure.status;
    const bool told = status == platform::FileStatus::NotRegular || status == platform::FileStatus::TooLarge;
    ParseResult res;
    res.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Failed to read file",
        "The configuration file " + unicode::Quote(filename) + " could not be read" +
            (told ? ": it is " + src.failure.Reason() + "." : std::string("."))));
    return res;
  }
  return ParseVYR(src.bytes, filename);
}

ParseResult Parser::ParseJSONFile(const std::string& filename) {
  if (auto file = Cached(filename)) return {std::move(file), {}};
  json::FileResult parsed = json::ParseFile(filename);
  std::shared_ptr<const vyr::File> file = std::move(parsed.File);
  files_[filename] = file;
  return {std::move(file), std::move(parsed.Diags)};
}

ParseResult Parser::ParseFile(const std::string& filename) {
  return EndsWith(filename, ".json") ? ParseJSONFile(filename) : ParseVYRFile(filename);
}

}  // namespace ovpolicy::vyr::vyrparse
