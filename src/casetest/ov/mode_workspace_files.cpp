/*
 * Builds a case's files from one text in the order written, so that a later block can pack, hash
 * or sign what an earlier one produced. MakeFiles walks the lines: ordinary files gather in a
 * pending text that goes through ExpandPlaceholders and MakeTree at the next header, while the
 * special blocks and one-line directives go to their own helpers. The helpers share the GnuPG
 * home, the cached provider executable and the mirror versions listed so far, which last for one
 * call. The first error ends the walk and leaves what was already written in place.
 */
#include "casetest/ov/mode_workspace_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/escape.h"
#include "casetest/output_text.h"
#include "casetest/ov/home_tree.h"
#include "casetest/script.h"
#include "internal/archive/archive.h"
#include "internal/archive/testhelper/gpg_home.h"
#include "internal/archive/testhelper/zip_writer.h"
#include "internal/limits/limits.h"
#include "platform/platform.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;
namespace archive = internal::archive;

// The GnuPG home of one case, made on its first key.
struct Keys {
  std::unique_ptr<archive::testing::GpgHome> home;
  archive::testing::GpgHome& Home() {
    // Made by whichever comes first, a key directive, a signature or an "@ARMOR(K)@". Later uses
    // must get the same home, since it holds the keys made before.
    if (!home) home = std::make_unique<archive::testing::GpgHome>();
    return *home;
  }
  static std::string Uid(const std::string& name) { return name + "@keys.test"; }
};

// Replaces each "@REPEAT(N,TEXT)@" by N copies of TEXT, so a case can make a large input without
// holding it; in each copy, "@I@" is the copy's number from 0 (so that copies can have names of
// their own). An error text when N is no count or the result would reach 256 MiB.
std::optional<std::string> ExpandRepeats(std::string& text) {
  constexpr std::string_view open = "@REPEAT(";
  for (std::size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
    // TEXT ends at the first ")@", so it cannot hold another placeholder that closes that way.
    // "@REPEAT(3,x@I@;)@" becomes "x0;x1;x2;".
    const std::size_t close = text.find(")@", at);
    if (close == std::string::npos) return "unterminated @REPEAT(";
    const std::string arg = text.substr(at + open.size(), close - at - open.size());
    const std::size_t comma = arg.find(',');
    const std::string count = arg.substr(0, comma);
    // Without a comma `count` is the whole argument, so that case is refused here too. Nine digits
    // at most keep stoul within range.
    if (comma == std::string::npos || count.empty() || count.size() > 9 ||
        !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return "@REPEAT(" + arg + ")@: want @REPEAT(N,TEXT)@";
    }
    const std::size_t n = std::stoul(count);
    const std::string_view unit = std::string_view(arg).substr(comma + 1);
    if (n * unit.size() >= (std::size_t{1} << 28)) return "@REPEAT(" + arg + ")@: too large";
    constexpr std::string_view number = "@I@";
    std::string value;
    value.reserve(n * unit.size());
    for (std::size_t i = 0; i < n; ++i) {
      // A view that is eaten from the front, so TEXT itself stays intact for the next copy.
      std::string_view rest = unit;
      for (std::size_t hole; (hole = rest.find(number)) != std::string_view::npos;) {
        value += rest.substr(0, hole);
        value += std::to_string(i);
        rest.remove_prefix(hole + number.size());
      }
      value += rest;
    }
    text.replace(at, close + 2 - at, value);
    // Continues behind the inserted copies, so they are not searched for further repeats.
    at += value.size();
  }
  return std::nullopt;
}

// Replaces each "@SHA256(PATH)@" (PATH below `root` unless absolute) by the file's lower-case
// hexadecimal SHA-256, "@SHA256UC(PATH)@" by the upper-case one, "@H1(PATH)@" by the zip's
// content hash and "@ARMOR(K)@" by key K's armored public key as a JSON string's content.
std::optional<std::string> ExpandPlaceholders(std::string& text, const std::string& root,
                                              Keys& keys) {
  if (auto err = ExpandRepeats(text)) return err;
  // The opening parenthesis is part of the search text, which keeps "@SHA256(" from matching
  // inside "@SHA256UC(". Each kind has its own pass over the text, and a later pass also sees what
  // earlier ones inserted.
  for (const std::string open : {"@SHA256(", "@SHA256UC(", "@H1(", "@ARMOR("}) {
    for (std::size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
      const std::size_t close = text.find(")@", at);
      if (close == std::string::npos) return "unterminated " + open;
      const std::string arg = text.substr(at + open.size(), close - at - open.size());
      // The file is hashed as it is on disk at this moment, so it must come from an earlier block.
      // For "@ARMOR(" the argument is a key name and this path goes unused.
      const std::string path = arg.starts_with("/") ? arg : root + "/" + arg;
      std::string value;
      if (open == "@ARMOR(") {
        auto armor = keys.Home().Armor(Keys::Uid(arg));
        if (!armor.ok()) return armor.error().Message();
        value = EscapeBytes(armor.value());  // armor is ASCII: these are JSON escapes
      } else if (open == "@H1(") {
        auto h1 = archive::ContentHash(path);
        if (!h1.ok()) return h1.error().Message();
        value = h1.value();
      } else {
        auto sum = archive::FileSha256(path);
        if (!sum.ok()) return sum.error().Message();
        value = sum.value();
        if (open == "@SHA256UC(")
          std::transform(value.begin(), value.end(), value.begin(), ::toupper);
      }
      text.replace(at, close + 2 - at, value);
      at += value.size();
    }
  }
  return std::nullopt;
}

// The bytes of the example provider's executable, read once.
errors::Result<std::string> ProviderBytes(std::optional<std::string>& cached) {
  // The cache belongs to the caller and is filled on success only, so a failed read is tried
  // again. The limit is 1 GiB.
  if (!cached) {
    auto exe = internal::limits::ReadBounded(EXAMPLE_PROVIDER, std::size_t{1} << 30);
    if (!exe.ok()) return exe.error();
    cached = exe.value();
  }
  return *cached;
}

// Writes the zip of a "=== zip PATH" block: entries "NAME <- SOURCE" (a file below `root`, or
// "text:CONTENT"; "<-!" writes a wrong CRC), "NAME -> TARGET" for a symbolic link and "NAME/"
// for a directory, stored, in order, repeated names kept.
std::optional<std::string> WriteZip(const std::string& root, const std::string& path,
                                    const std::vector<std::string>& lines,
                                    std::optional<std::string>& provider) {
  std::vector<archive::testing::ZipEntry> entries;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const std::size_t plain = line.find(" <- "), broken = line.find(" <-! ");
    // A marker that is not found has position npos, the largest value, so one comparison covers
    // the cases. In "a.txt <-! text:hi" the broken marker is at 5 and the plain one at npos, so
    // the CRC is spoilt and the source starts at 5 + 5 = 10. With neither marker, `arrow` is npos.
    const bool badCrc = broken < plain;
    const std::size_t arrow = badCrc ? broken : plain;
    // Tried only when there is no "<-" marker, so "a <- text:x -> y" remains a file whose content
    // holds an arrow.
    if (const std::size_t link = line.find(" -> ");
        arrow == std::string::npos && link != std::string::npos) {
      // A symbolic link is stored with its target as data, and the octal mode gives it the link
      // file type.
      entries.push_back({line.substr(0, link), line.substr(link + 4), 0120777});
      continue;
    }
    if (arrow == std::string::npos) {
      if (!line.ends_with("/"))
        return "zip entry \"" + line + "\" is neither NAME <- SOURCE, NAME -> TARGET nor NAME/";
      entries.push_back({line, "", 040755, 0x10});
      continue;
    }
    const std::string source = line.substr(arrow + (badCrc ? 5 : 4));
    std::string data;
    if (source.starts_with("text:")) {
      data = source.substr(5);
    } else if (source == "@PROVIDER@") {
      // The source must be exactly this word; it stands for the example provider's executable and
      // shares the cache with the mirror releases.
      auto exe = ProviderBytes(provider);
      if (!exe.ok()) return exe.error().Message();
      data = exe.value();
    } else {
      // Reads below the root even if the source starts with "/". Files written earlier in the same
      // text can be packed, because they reach the disk before this block is handled.
      auto content =
          internal::limits::ReadBounded(root + "/" + source, internal::limits::kMaxBodyBytes);
      if (!content.ok()) return content.error().Message();
      data = content.value();
    }
    archive::testing::ZipEntry entry{line.substr(0, arrow), data};
    entry.BadCrc = badCrc;
    entries.push_back(std::move(entry));
  }
  // The zip may be the first file in its directory, so the parents are made here.
  fs::create_directories(fs::path(root + "/" + path).parent_path());
  std::ofstream(root + "/" + path, std::ios::binary) << archive::testing::ZipBytes(entries);
  return std::nullopt;
}

// One release of the example provider in the filesystem mirror below `root`/mirror: its zip
// (the executable named for TYPE and `schema`, left out after "without-schema"), the release
// document with the zip's "zh:" hash, and the provider's index listing every release written so far
// (`listed`).
std::optional<std::string> WriteMirrorRelease(
    const std::string& root, const std::string& header, const std::string& schema,
    std::optional<std::string>& provider, std::map<std::string, std::vector<std::string>>& listed) {
  // "h.test/ns/ex 1.0.0 without-schema" splits at the first space into the address and "1.0.0
  // without-schema". With no space the version is empty and is refused below.
  const std::size_t space = header.find(' ');
  const std::string addr = header.substr(0, space);
  std::string version = space == std::string::npos ? "" : header.substr(space + 1);
  constexpr std::string_view kWithout = " without-schema";
  const bool withSchema = !version.ends_with(kWithout);
  // The suffix has to go before the check below, which refuses a version containing a space.
  if (!withSchema) version.resize(version.size() - kWithout.size());
  const std::size_t slash = addr.rfind('/');
  // Exactly two slashes make HOST/NS/TYPE. The version becomes a file name, so a slash in it is
  // refused, and ".." in the address would lead out of the mirror directory.
  if (version.empty() || version.find_first_of(" /") != std::string::npos ||
      slash == std::string::npos || std::count(addr.begin(), addr.end(), '/') != 2 ||
      addr.find("..") != std::string::npos) {
    return "expected \"=== mirror HOST/NS/TYPE VERSION [without-schema]\", got \"=== mirror " +
           header + "\"";
  }
  const std::string dir = root + "/mirror/" + addr;
  fs::create_directories(dir);
  auto exe = ProviderBytes(provider);
  if (!exe.ok()) return exe.error().Message();
  const std::string zip = dir + "/" + version + ".zip";
  // The part after the last slash names the executable: "h.test/ns/ex" gives "orvane-provider-ex".
  std::vector<archive::testing::ZipEntry> entries = {
      {"orvane-provider-" + addr.substr(slash + 1), exe.value()}};
  if (withSchema) entries.push_back({"schema.json", schema, 0100644});
  // The temporary stream closes at the end of this statement, so the zip is complete on disk
  // before it is hashed.
  std::ofstream(zip, std::ios::binary) << archive::testing::ZipBytes(entries);
  auto sum = archive::FileSha256(zip);
  if (!sum.ok()) return sum.error().Message();
  // The document names an archive for the current platform only, with a URL relative to the
  // document's own directory.
  std::ofstream(dir + "/" + version + ".json", std::ios::binary)
      << "{\"archives\": {\"" << platform::kPlatform << "\": {\"url\": \"" << version
      << ".zip\", \"hashes\": [\"zh:" << sum.value() << "\"]}}}\n";
  // Writing a version again replaces its zip and document but lists it once.
  std::vector<std::string>& versions = listed[addr];
  if (std::find(versions.begin(), versions.end(), version) == versions.end())
    versions.push_back(version);
  // The index is rewritten whole for each release. After 1.0 and 1.1 it reads {"versions": {"1.0":
  // {}, "1.1": {}}}.
  std::string index = "{\"versions\": {";
  for (std::size_t i = 0; i < versions.size(); ++i)
    index += (i ? ", \"" : "\"") + versions[i] + "\": {}";
  std::ofstream(dir + "/index.json", std::ios::binary) << index << "}}\n";
  return std::nullopt;
}

// The words of a one-line directive after "=== NAME ": positional words and KEY=VALUE options
// out of `allowed`.
struct Directive {
  std::vector<std::string> words;
  std::map<std::string, std::string> options;
};

// Sorts the words into `d` and checks their number last. "=== gpg-sign a.zip K at=20240101" gives
// the words a.zip and K and the option at. A repeated option keeps its last value.
std::optional<std::string> ParseDirective(const std::string& line, std::size_t positional,
                                          const std::vector<std::string>& allowed, Directive& d) {
  std::vector<std::string> all = SplitWords(line);
  // Starts at 2 to pass over "===" and the directive's name.
  for (std::size_t i = 2; i < all.size(); ++i) {
    // A word with "=" counts as an option, so a positional file name cannot contain that
    // character.
    const std::size_t eq = all[i].find('=');
    if (eq == std::string::npos) {
      d.words.push_back(all[i]);
      continue;
    }
    const std::string key = all[i].substr(0, eq);
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return "unknown option in \"" + line + "\"";
    d.options[key] = all[i].substr(eq + 1);
  }
  if (d.words.size() != positional) return "wrong number of words in \"" + line + "\"";
  return std::nullopt;
}

// The fallback stands in for a missing key only: "expires=" with nothing after it yields an empty
// string.
std::string Option(const Directive& d, const std::string& key, const std::string& fallback = "") {
  auto it = d.options.find(key);
  return it == d.options.end() ? fallback : it->second;
}

// Expects one of the three gpg directives, as MakeFiles ensures; what is neither gpg-key nor
// gpg-expire is handled as gpg-sign at the end.
std::optional<std::string> RunGpgDirective(const std::string& root, const std::string& line,
                                           Keys& keys) {
  Directive d;
  auto fail = [](const errors::Error& e) { return std::optional<std::string>(e.Message()); };
  if (line.starts_with("=== gpg-key ")) {
    if (auto err = ParseDirective(line, 1, {"created", "expires"}, d)) return err;
    // A missing creation date is passed on as an empty string, a missing expiry as "never".
    if (auto err = keys.Home().GenKey(Keys::Uid(d.words[0]), Option(d, "created"),
                                      Option(d, "expires", "never"))) {
      return fail(*err);
    }
    return std::nullopt;
  }
  if (line.starts_with("=== gpg-expire ")) {
    if (auto err = ParseDirective(line, 1, {"at", "expires"}, d)) return err;
    // Option gives an empty string for a missing key, so this catches both an absent and an empty
    // value.
    if (Option(d, "at").empty() || Option(d, "expires").empty())
      return "gpg-expire needs at= and expires=";
    if (auto err =
            keys.Home().SetExpire(Keys::Uid(d.words[0]), Option(d, "at"), Option(d, "expires")))
      return fail(*err);
    return std::nullopt;
  }
  if (auto err = ParseDirective(line, 2, {"at"}, d)) return err;
  // Signs the bytes now on disk; a block that rewrites the file later leaves the signature
  // covering the old content.
  auto data =
      internal::limits::ReadBounded(root + "/" + d.words[0], internal::limits::kMaxBodyBytes);
  if (!data.ok()) return fail(data.error());
  auto sig = keys.Home().Sign(Keys::Uid(d.words[1]), data.value(), Option(d, "at"));
  if (!sig.ok()) return fail(sig.error());
  std::ofstream out(root + "/" + d.words[0] + ".sig", std::ios::binary);
  out << sig.value();
  // Closed before the test, because a buffered write may fail only when it is flushed.
  out.close();
  if (!out) return "cannot write " + d.words[0] + ".sig";
  return std::nullopt;
}

// "=== chown USER PATH": PATH and everything below it (links themselves) become USER's;
// "=== chmod MODE PATH": PATH gets the octal MODE. Both only for paths below `root`.
std::optional<std::string> RunOwnerDirective(const std::string& root, const std::string& line) {
  const std::vector<std::string> w = SplitWords(line);
  // The words are "===", the command, USER or MODE, and PATH, so a path with a space is refused.
  // The test for ".." also refuses a name such as "a..b".
  if (w.size() != 4 || w[3].empty() || w[3][0] == '/' || w[3].find("..") != std::string::npos)
    return std::string("expected \"=== chown USER PATH\" or \"=== chmod MODE PATH\"");
  const std::string path = root + "/" + w[3];
  if (w[1] == "chmod") {
    // Four octal digits are required: "0755" is read in base 8, while "755" is an error.
    if (w[2].size() != 4 || w[2].find_first_not_of("01234567") != std::string::npos)
      return std::string("bad mode");
    if (::chmod(path.c_str(), static_cast<mode_t>(std::stoul(w[2], nullptr, 8))) != 0)
      return std::string("chmod: ") + std::strerror(errno);
    return std::nullopt;
  }
  // Points to storage owned by the C library that a later lookup may overwrite; none is made
  // before the last use below.
  const struct passwd* pw = ::getpwnam(w[2].c_str());
  if (pw == nullptr) return "no user " + w[2];
  // Checked before any file is touched, so a run without root fails with a plain message and
  // changes nothing.
  if (::geteuid() != 0) return std::string("giving files to another user needs root");
  std::error_code ec;
  std::vector<std::string> paths = {path};
  // The link itself is examined, so a PATH that is a symbolic link to a directory is not walked.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      paths.push_back(it->path().string());
    }
  }
  // Runs after the walk has finished. A failure part way leaves the earlier paths with their new
  // owner.
  for (const std::string& p : paths) {
    if (::lchown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
      return "chown " + p + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MakeFiles(const std::string& root, const std::string& text,
                                     const std::vector<Placeholder>& placeholders) {
  Keys keys;
  std::string pending;
  std::optional<std::string> provider;
  std::map<std::string, std::vector<std::string>> listed;
  // Expands and writes the gathered text, if there is any. A placeholder therefore sees files of
  // earlier blocks but not the file it stands in.
  auto flush = [&]() -> std::optional<std::string> {
    if (pending.empty()) return std::nullopt;
    if (auto err = ExpandPlaceholders(pending, root, keys)) return err;
    auto err = MakeTree(root, pending, placeholders);
    pending.clear();
    return err;
  };
  const std::vector<std::string> lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // These prefixes are reserved: a header that matches none of them is taken as the path of an
    // ordinary file.
    const bool zip = line.starts_with("=== zip "), example = line.starts_with("=== provider "),
               mirror = line.starts_with("=== mirror "),
               plugin = line.starts_with("=== policy-plugin ");
    const bool gpg = line.starts_with("=== gpg-key ") || line.starts_with("=== gpg-expire ") ||
                     line.starts_with("=== gpg-sign ");
    const bool owner = line.starts_with("=== chown ") || line.starts_with("=== chmod ");
    // Each file is written, its placeholders expanded, before the next one starts.
    if (line.starts_with("=== ")) {
      // This also puts the preceding file on disk before a directive signs it or changes its mode
      // or owner.
      if (auto err = flush()) return err;
    }
    if (!zip && !example && !mirror && !plugin && !gpg && !owner) {
      // Header and content lines are kept as written, since MakeTree gets the text in the same
      // "=== PATH" form.
      pending += line + "\n";
      continue;
    }
    if (gpg) {
      if (auto err = RunGpgDirective(root, line, keys)) return "\"" + line + "\": " + *err;
      continue;
    }
    if (owner) {
      if (auto err = RunOwnerDirective(root, line)) return "\"" + line + "\": " + *err;
      continue;
    }
    std::vector<std::string> body;
    // The body reaches to the next header or the end of the text, and `j` stops there.
    std::size_t j = i + 1;
    for (; j < lines.size() && !lines[j].starts_with("=== "); ++j) body.push_back(lines[j]);
    std::string schema;
    // Joins the body again with a newline after each line; the mirror, plugin and provider blocks
    // write it out as JSON, while a zip block uses the separate lines.
    for (const std::string& l : body) schema += l + "\n";
    if (zip) {
      // The offset is the length of the prefix "=== zip "; the other blocks cut theirs in the same
      // way.
      if (auto err = WriteZip(root, line.substr(8), body, provider)) return err;
    } else if (mirror) {
      if (auto err = WriteMirrorRelease(root, line.substr(11), schema, provider, listed))
        return err;
    } else if (plugin) {
      // The test policy plugin at PATH, and beside it PATH.json, the scenario it serves.
      const fs::path exe = fs::path(root) / line.substr(18);
      std::error_code ec;
      fs::create_directories(exe.parent_path(), ec);
      // Reuses `ec`, so a directory that could not be made shows up as the failure of this copy.
      // Overwriting lets a later block replace the plugin at the same path.
      fs::copy_file(OVPOLICY_TESTPLUGIN, exe, fs::copy_options::overwrite_existing, ec);
      if (ec) return "cannot copy the test policy plugin: " + ec.message();
      std::ofstream(exe.string() + ".json", std::ios::binary) << schema;
    } else {
      // The example provider and, beside it, the schema.json it answers from.
      const fs::path dir = fs::path(root) / line.substr(13);
      std::error_code ec;
      fs::create_directories(dir, ec);
      // The executable's name is fixed, so DIR chooses only the directory, and a second block for
      // that DIR replaces both files.
      fs::copy_file(EXAMPLE_PROVIDER, dir / "orvane-provider-example",
                    fs::copy_options::overwrite_existing, ec);
      if (ec) return "cannot copy the example provider: " + ec.message();
      std::ofstream(dir / "schema.json", std::ios::binary) << schema;
    }
    i = j - 1;
  }
  // An ordinary file at the end of the text has no header after it to trigger the write.
  return flush();
}

}  // namespace ovpolicy::casetest
