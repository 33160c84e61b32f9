/*
 * Converts between a textual notation and a real directory tree. For creation, the text is split
 * into headers and content lines, gathered into a list of entries, and only then written to disk
 * in the order of the text. For listing, the tree is walked, sorted and printed with the same
 * header forms, so a listing can be compared with expected text. Placeholders are expanded on the
 * way in and put back on the way out.
 */
#include "casetest/ov/home_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ovpolicy::casetest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "=== ";

// One header with the content lines below it. `target` matters only for a Link, `size` only for a
// Sized file, and `mode` and `content` are applied only to a File; 0644 holds when the header
// gives no mode.
struct Entry {
  std::string path;
  enum { File, Dir, Link, Fifo, Sized } kind = File;
  std::string target;
  mode_t mode = 0644;
  std::string content;
  off_t size = 0;  // of a Sized file
};

// Compares whole path components, so "a..b" passes while "a/../b" is refused even though it would
// end up inside the tree.
std::optional<std::string> CheckPath(const std::string& p) {
  const fs::path path(p);
  if (p.empty() || path.is_absolute()) return "path \"" + p + "\" must be relative";
  for (const fs::path& part : path) {
    if (part == "..") return "path \"" + p + "\" leaves the tree";
  }
  return std::nullopt;
}

// Takes the header without its "=== ". The order of the tests decides ambiguous headers: the arrow
// comes first, so "a -> b (fifo)" is a link to "b (fifo)" and not a pipe.
std::optional<std::string> ParseHeader(std::string_view h, Entry& e) {
  if (const std::size_t arrow = h.find(" -> "); arrow != std::string_view::npos) {
    e.kind = Entry::Link;
    e.path = std::string(h.substr(0, arrow));
    e.target = std::string(h.substr(arrow + 4));
    return CheckPath(e.path);
  }
  if (h.ends_with(" (fifo)")) {
    e.kind = Entry::Fifo;
    e.path = std::string(h.substr(0, h.size() - 7));
    return CheckPath(e.path);
  }
  if (const std::size_t open = h.rfind(" (size ");
      open != std::string_view::npos && h.back() == ')') {
    // " (size " has 7 characters and the closing parenthesis 1. For "big (size 268435457)", `open`
    // is 3 and the length 20 - 3 - 8 = 9 digits.
    const std::string digits(h.substr(open + 7, h.size() - open - 8));
    // At most 12 digits, so std::stoll below can neither overflow nor throw.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return "bad size in \"" + std::string(h) + "\"";
    }
    e.kind = Entry::Sized;
    e.size = static_cast<off_t>(std::stoll(digits));
    e.path = std::string(h.substr(0, open));
    return CheckPath(e.path);
  }
  // The suffix " (mode 0600)" is exactly 12 characters, with the four digits starting 5 from the
  // end. Requiring more than 12 leaves at least one character for the path.
  if (h.size() > 12 && h.substr(h.size() - 12, 7) == " (mode " && h.back() == ')') {
    const std::string digits(h.substr(h.size() - 5, 4));
    if (digits.find_first_not_of("01234567") != std::string::npos)
      return "bad mode in \"" + std::string(h) + "\"";
    e.mode = static_cast<mode_t>(std::stoul(digits, nullptr, 8));
    h.remove_suffix(12);
  }
  e.path = std::string(h);
  // The slash goes before the path check, so a header of just "/" becomes an empty path and is
  // refused.
  if (!e.path.empty() && e.path.back() == '/') {
    e.kind = Entry::Dir;
    e.path.pop_back();
  }
  return CheckPath(e.path);
}

// Makes missing parent directories itself, so the text need not declare them or list them first.
// Directories and links report failure through `ec`, checked after the switch; the other kinds
// return their own error.
std::optional<std::string> Create(const fs::path& root, const Entry& e) {
  const fs::path p = root / e.path;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return "cannot create " + p.parent_path().string() + ": " + ec.message();
  switch (e.kind) {
    case Entry::Dir: fs::create_directories(p, ec); break;
    case Entry::Link: fs::create_symlink(e.target, p, ec); break;
    case Entry::Fifo:
      if (::mkfifo(p.c_str(), 0644) != 0) return "cannot make the named pipe " + p.string();
      break;
    case Entry::Sized: {
      // Holes only: a file of any size costs no space.
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const bool ok = fd >= 0 && ::ftruncate(fd, e.size) == 0;
      if (fd >= 0) ::close(fd);
      if (!ok) return "cannot make " + p.string();
      break;
    }
    case Entry::File: {
      // Opened with a private mode; the wanted one is set by fchmod after writing. That makes the
      // result independent of the umask and lets a file end up read-only, since the open
      // descriptor stays writable.
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return "cannot create " + p.string();
      std::string_view data = e.content;
      bool ok = true;
      // A write may take only part of the data, so the rest is offered again. A result of 0 counts
      // as failure, which keeps the loop from spinning.
      while (ok && !data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        ok = n > 0;
        if (ok) data.remove_prefix(static_cast<std::size_t>(n));
      }
      // `ok` stands last in both conditions so that fchmod and close run even after a failed
      // write; swapping the operands would leak the descriptor.
      ok = ::fchmod(fd, e.mode) == 0 && ok;
      ok = ::close(fd) == 0 && ok;
      if (!ok) return "cannot write " + p.string();
      break;
    }
  }
  if (ec) return "cannot create " + p.string() + ": " + ec.message();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MakeTree(const std::string& root, std::string_view text,
                                    const std::vector<Placeholder>& placeholders) {
  std::vector<Entry> entries;
  for (const std::string& line : SplitLines(text)) {
    if (line.substr(0, kHeader.size()) == kHeader) {
      Entry e;
      if (auto err = ParseHeader(std::string_view(line).substr(kHeader.size()), e)) return err;
      // Expanded after parsing, so an arrow inside a placeholder's value cannot split the header
      // again. The target is not path-checked: links may be absolute, as in "<HOME>/dot".
      e.target = ExpandPlaceholders(e.target, placeholders);
      // A placeholder may name a path part (such as the platform); the result is checked again.
      if (e.path.find('@') != std::string::npos) {
        // A path without "@" is used as written, with no expansion.
        e.path = ExpandPlaceholders(e.path, placeholders);
        if (auto err = CheckPath(e.path)) return err;
      }
      entries.push_back(std::move(e));
      continue;
    }
    // Content may follow only a File header; below a directory, link, pipe or sized file it is an
    // error.
    if (entries.empty() || entries.back().kind != Entry::File) {
      return "content line \"" + line + "\" outside a file";
    }
    std::string content = line == "<EMPTY>" ? "" : ExpandPlaceholders(line, placeholders);
    constexpr std::string_view kNoEol = "<NOEOL>";
    // The mark works on any content line, not just the last: "a<NOEOL>" followed by "b" gives
    // "ab\n".
    if (content.size() >= kNoEol.size() &&
        content.substr(content.size() - kNoEol.size()) == kNoEol) {
      content.resize(content.size() - kNoEol.size());
    } else {
      content += '\n';
    }
    entries.back().content += content;
  }
  // Nothing is created until the whole text has parsed, so a notation error leaves the disk
  // untouched. A failure in this loop leaves the earlier entries in place.
  for (const Entry& e : entries) {
    if (auto err = Create(root, e)) return err;
  }
  return std::nullopt;
}

// `skip` is matched against the full relative path, so skipping a directory drops its own line but
// not the entries below it.
std::vector<std::string> ListTree(const std::string& root, const std::vector<std::string>& skip,
                                  const std::vector<Placeholder>& placeholders) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path().lexically_relative(root));
  }
  // Directory order is unspecified, hence the sort. It compares plain strings, not components:
  // "a-b" comes between "a" and "a/x" because "-" sorts before "/".
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    return a.generic_string() < b.generic_string();
  });
  std::vector<std::string> out;
  for (const fs::path& rel : paths) {
    const std::string name = rel.generic_string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    const fs::path full = fs::path(root) / rel;
    struct stat st;
    // lstat does not follow links, so a link is listed as itself, even when it dangles. An entry
    // that has vanished since the walk is left out.
    if (::lstat(full.c_str(), &st) != 0) continue;
    const std::string shown = ExpectationLine(name, placeholders);
    if (S_ISDIR(st.st_mode)) {
      out.push_back("=== " + shown + "/");
    } else if (S_ISFIFO(st.st_mode)) {
      out.push_back("=== " + shown + " (fifo)");
    } else if (S_ISLNK(st.st_mode)) {
      out.push_back("=== " + shown + " -> " +
                    ExpectationLine(fs::read_symlink(full, ec).string(), placeholders));
    } else {
      // The mask keeps the setuid, setgid and sticky bits, giving the four octal digits that
      // ParseHeader expects. A sized file also lands here and is read in full like any other file.
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      out.push_back("=== " + shown + " (mode " + mode + ")");
      std::ifstream in(full, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      for (std::string& line : ExpectationLines(content, placeholders)) {
        if (line == "<EMPTY>") line.clear();  // inside the tree only the last line needs a mark
        out.push_back(std::move(line));
      }
    }
  }
  // Marks the whole run of empty lines at the end of the listing, not only the last one. MakeTree
  // reads "<EMPTY>" and an empty line alike.
  for (auto it = out.rbegin(); it != out.rend() && it->empty(); ++it) *it = "<EMPTY>";
  return out;
}

}  // namespace ovpolicy::casetest
