#include "vyr/vyrparse/parser.h"

#include <set>
#include <utility>

#include "platform/regular_file.h"
#include "unicode/quote.h"
#include "vyr/json/file.h"
#include "vyr/vyrparse/bounded_pool.h"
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

namespace {

// Reads and parses the named native-syntax file; a file that cannot be read gives no file and
// one error.
ParseResult ReadVYRFile(const std::string& filename, bool& keep) {
  platform::FileContent src = platform::ReadRegularFile(filename);
  if (!src.ok()) {
    // A named pipe, a device or a file past the bound says so; other failures keep the plain text.
    const platform::FileStatus status = src.Failure.Status;
    const bool told =
        status == platform::FileStatus::NotRegular || status == platform::FileStatus::TooLarge;
    ParseResult res;
    res.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagError, "Failed to read file",
        "The configuration file " + unicode::Quote(filename) + " could not be read" +
            (told ? ": it is " + src.Failure.Reason() + "." : std::string("."))));
    keep = false;
    return res;
  }
  vyrsyntax::ConfigResult parsed =
      vyrsyntax::ParseConfigOwned(std::move(src.Bytes), filename, vyr::kInitialPos);
  keep = true;
  return {std::move(parsed.File), std::move(parsed.Diags)};
}

// Reads and parses the named JSON-form file; it always gets a map entry, with or without a file.
ParseResult ReadJSONFile(const std::string& filename, bool& keep) {
  json::FileResult parsed = json::ParseFile(filename);
  keep = true;
  return {std::move(parsed.File), std::move(parsed.Diags)};
}

}  // namespace

Parser::Fresh Parser::ParseFresh(const std::string& filename) {
  Fresh fresh;
  fresh.Result = EndsWith(filename, ".json") ? ReadJSONFile(filename, fresh.Keep)
                                             : ReadVYRFile(filename, fresh.Keep);
  return fresh;
}

ParseResult Parser::Commit(const std::string& filename, Fresh fresh) {
  if (fresh.Keep) files_[filename] = fresh.Result.File;
  return std::move(fresh.Result);
}

ParseResult Parser::ParseVYRFile(const std::string& filename) {
  if (auto file = Cached(filename)) return {std::move(file), {}};
  Fresh fresh;
  fresh.Result = ReadVYRFile(filename, fresh.Keep);
  return Commit(filename, std::move(fresh));
}

ParseResult Parser::ParseJSONFile(const std::string& filename) {
  if (auto file = Cached(filename)) return {std::move(file), {}};
  Fresh fresh;
  fresh.Result = ReadJSONFile(filename, fresh.Keep);
  return Commit(filename, std::move(fresh));
}

ParseResult Parser::ParseFile(const std::string& filename) {
  return EndsWith(filename, ".json") ? ParseJSONFile(filename) : ParseVYRFile(filename);
}

std::vector<ParseResult> Parser::ParseFiles(std::span<const std::string> filenames) {
  // The first request for each name not cached is parsed ahead, in parallel; the results are
  // then taken in order, and a repeated name meets the map as the earlier requests left it.
  std::vector<std::size_t> ahead;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < filenames.size(); ++i) {
    if (Cached(filenames[i]) == nullptr && seen.insert(filenames[i]).second) ahead.push_back(i);
  }
  std::vector<Fresh> fresh(ahead.size());
  RunBounded(ahead.size(), [&](std::size_t k) { fresh[k] = ParseFresh(filenames[ahead[k]]); });
  std::vector<ParseResult> out;
  out.reserve(filenames.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < filenames.size(); ++i) {
    if (k < ahead.size() && ahead[k] == i) {
      out.push_back(Commit(filenames[i], std::move(fresh[k++])));
    } else {
      out.push_back(ParseFile(filenames[i]));
    }
  }
  return out;
}

}  // namespace ovpolicy::vyr::vyrparse
