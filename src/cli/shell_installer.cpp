/*
 * Adds or removes completion hooks: one line in a bash or zsh start-up file, and a separate script
 * file for fish. Install and Uninstall each pass a per-shell step to Each, which locates the
 * shells with Find and collects failures, so an error in one shell does not stop the next. A bash
 * or zsh hook is found again only by its exact text, so both operations must build the same line
 * from the same executable path and command name. Installing appends to a start-up file, while
 * uninstalling replaces it by rename.
 */
#include "cli/shell_installer.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "cli/file_ops.h"
#include "multierror/multierror.h"

namespace ovpolicy::cli {

namespace fs = std::filesystem;

namespace {

using namespace fileops;

// Gives zsh the bash-style `complete` command that the hook line calls, so it has to run before
// the hook.
constexpr std::string_view kBashCompInit = "autoload -U +X bashcompinit && bashcompinit";

// The program receives the command line up to the cursor in COMP_LINE. When the current token is
// empty a space is added, which marks the start of a new word.
constexpr std::string_view kFishTemplate =
    "\nfunction __complete_{{.Cmd}}\n"
    "    set -lx COMP_LINE (commandline -cp)\n"
    "    test -z (commandline -ct)\n"
    "    and set COMP_LINE \"$COMP_LINE \"\n"
    "    {{.Bin}}\n"
    "end\n"
    "complete -f -c {{.Cmd}} -a \"(__complete_{{.Cmd}})\"\n";

bool IsSafe(std::string_view path) {
  // An empty path is refused so that the quoting functions return '' for it, which still counts as
  // a word in the command.
  if (path.empty()) return false;
  for (const char c : path) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The lines of a file; a final line without a line end counts like one with it.
std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but the final line end adds no empty
  // entry.
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string::npos) nl = content.size();
    lines.push_back(content.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, std::string_view line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Installs `hook` into a bash or zsh start-up file, with `before` in front of it.
std::optional<errors::Error> InstallLine(const std::string& path, const std::string& hook,
                                         bool zsh) {
  std::string content;
  if (auto err = ReadFile(path, content)) return err;
  const std::vector<std::string> lines = Lines(content);
  if (HasLine(lines, hook)) return errors::Error("already installed in " + path);
  // The leading line end keeps the hook from being glued to a last line that has none.
  std::string add = "\n";
  if (zsh && !HasLine(lines, kBashCompInit)) add += std::string(kBashCompInit) + "\n";
  add += hook + "\n";
  return AppendToFile(path, add);
}

// Removes every line equal to `hook`: a backup beside the file, the kept lines written to a new
// file in the directory of the file's real path and renamed over it, then the backup removed.
std::optional<errors::Error> UninstallLine(const std::string& path, const std::string& hook) {
  std::string content;
  if (auto err = ReadFile(path, content)) return err;
  const std::vector<std::string> lines = Lines(content);
  if (!HasLine(lines, hook)) return errors::Error("does not installed in " + path);

  // Resolves symbolic links, so the later rename replaces the real file and leaves a link at
  // `path` in place.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return SysError("realpath", path, errno);
  const std::string real = resolved;
  std::free(resolved);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0) return SysError("stat", real, errno);
  // Keeps the permission bits and drops the file type, so the backup and the replacement are
  // created with the original's mode.
  const mode_t mode = st.st_mode & 07777;

  const std::string backup = path + ".bck";
  if (auto err = WriteWithMode(backup, content, mode)) return err;

  std::string kept;
  kept.reserve(content.size());
  for (const std::string& l : lines) {
    // Each kept line gets a line end, even a last one that had none: "a\nhook\nb" becomes
    // "a\nb\n".
    if (l != hook) kept += l + "\n";
  }
  std::string tmp;
  errors::Result<int> fd = CreateBeside(fs::path(real), mode, tmp);
  if (!fd.ok()) return fd.error();  // the start-up file is unchanged; the backup stays
  std::optional<errors::Error> err = FillAndClose(fd.value(), tmp, kept);
  // The rename happens only after the temporary file was filled, so a failed write leaves the
  // start-up file as it was. Both files share a directory, which rename needs to stay within one
  // file system.
  if (!err && ::rename(tmp.c_str(), real.c_str()) != 0) err = SysError("rename", tmp, errno);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The hook is already gone here; an error means only that the backup remains.
  if (::unlink(backup.c_str()) != 0) return SysError("remove", backup, errno);
  return std::nullopt;
}

// Inserted values go straight to `out` and are not scanned again, so a path containing "{{.Cmd}}"
// is copied as it is. Both placeholders are 8 characters long, and one that is not Cmd is taken as
// Bin.
std::string FishHook(std::string_view cmd, const std::string& bin) {
  std::string out;
  std::string_view t = kFishTemplate;
  for (;;) {
    const std::size_t open = t.find("{{.");
    if (open == std::string_view::npos) break;
    out += t.substr(0, open);
    t.remove_prefix(open);
    if (t.substr(0, 8) == "{{.Cmd}}") {
      out += cmd;
      t.remove_prefix(8);
    } else {
      out += bin;
      t.remove_prefix(8);  // "{{.Bin}}"
    }
  }
  out += t;
  return out + "\n";
}

// `bash` and `zsh` name start-up files, `fish` names a configuration directory; an absent value
// means the shell is skipped.
struct Shells {
  std::optional<std::string> bash, zsh, fish;
  bool Any() const { return bash || zsh || fish; }
};

Shells Find(const ShellInstaller& in) {
  Shells s;
  if (in.Home) {
    // The first existing file wins, so .profile is used only when the other three are absent.
    for (const char* name : {".bashrc", ".bash_profile", ".bash_login", ".profile"}) {
      const std::string p = (fs::path(*in.Home) / name).string();
      if (Exists(p)) {
        s.bash = p;
        break;
      }
    }
    const std::string zsh = (fs::path(*in.Home) / ".zshrc").string();
    if (Exists(zsh)) s.zsh = zsh;
  }
  std::optional<std::string> config = in.XdgConfigHome;
  // The fallback applies only when XdgConfigHome is absent; if it is set but has no fish
  // directory, ~/.config is not tried.
  if (!config && in.Home) config = (fs::path(*in.Home) / ".config").string();
  if (config) {
    const std::string fish = (fs::path(*config) / "fish").string();
    if (IsDir(fish)) s.fish = fish;
  }
  return s;
}

std::optional<errors::Error> Each(
    const ShellInstaller& in, std::string_view none,
    const std::function<std::optional<errors::Error>(const Shells&, int)>& one) {
  const Shells shells = Find(in);
  if (!shells.Any()) return errors::Error(std::string(none));
  // Checked after the search, so having no shells is reported first. Uninstall needs the path too,
  // to rebuild the line it looks for.
  if (in.ExecutableError) return in.ExecutableError;
  multierror::Error list;
  for (int shell = 0; shell < 3; ++shell) {
    if (std::optional<errors::Error> err = one(shells, shell)) list.Append(*err);
  }
  return list.ErrorOrNil();
}

}  // namespace

std::string ShellQuote(std::string_view path) {
  if (IsSafe(path)) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    if (c == '\'') {
      // A single-quoted string cannot contain a quote, so this closes it, adds an escaped quote
      // and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string FishQuote(std::string_view path) {
  if (IsSafe(path)) return std::string(path);
  std::string out = "'";
  for (const char c : path) {
    // Unlike bash, fish honours these two escapes inside single quotes, so it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

ShellInstaller ShellInstaller::FromSystem() {
  ShellInstaller in;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit; 16384 is then the start, and six doublings
  // reach the 1 MiB cap.
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd pw;
  struct passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  // `pw_dir` points into `buf`, so the assignment to Home must copy it before the buffer goes
  // away.
  if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
    in.Home = found->pw_dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    in.XdgConfigHome = xdg;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    in.ExecutableError = errors::Error("readlink /proc/self/exe: " + ec.message());
  } else {
    in.Executable = exe.string();
  }
  return in;
}

std::optional<errors::Error> ShellInstaller::Install(std::string_view cmd) const {
  return Each(*this, "Did not find any shells to install", [&](const Shells& s, int shell) {
    const std::string bin = ShellQuote(Executable);
    switch (shell) {
      case 0:
        // The empty optional is spelled out because the lambda's return type is deduced and has to
        // be the same in every branch.
        if (!s.bash) return std::optional<errors::Error>();
        return InstallLine(*s.bash, "complete -C " + bin + " " + std::string(cmd), false);
      case 1:
        if (!s.zsh) return std::optional<errors::Error>();
        return InstallLine(*s.zsh, "complete -o nospace -C " + bin + " " + std::string(cmd), true);
      default: {
        if (!s.fish) return std::optional<errors::Error>();
        const fs::path dir = fs::path(*s.fish) / "completions";
        const std::string file = (dir / (std::string(cmd) + ".fish")).string();
        // An existing file of this name is kept whatever it contains, so the truncating open below
        // is reached only when none was found.
        if (Exists(file))
          return std::optional<errors::Error>(errors::Error("already installed at " + file));
        if (auto err = MkdirAll(dir)) return err;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return std::optional<errors::Error>(SysError("open", file, errno));
        return FillAndClose(fd, file, FishHook(cmd, FishQuote(Executable)));
      }
    }
  });
}

std::optional<errors::Error> ShellInstaller::Uninstall(std::string_view cmd) const {
  return Each(*this, "Did not find any shells to uninstall", [&](const Shells& s, int shell) {
    const std::string bin = ShellQuote(Executable);
    switch (shell) {
      case 0:
        if (!s.bash) return std::optional<errors::Error>();
        // Must match the text built in Install character for character; if the executable has
        // moved since, the old line is not found.
        return UninstallLine(*s.bash, "complete -C " + bin + " " + std::string(cmd));
      case 1:
        if (!s.zsh) return std::optional<errors::Error>();
        return UninstallLine(*s.zsh, "complete -o nospace -C " + bin + " " + std::string(cmd));
      default: {
        if (!s.fish) return std::optional<errors::Error>();
        const std::string file =
            (fs::path(*s.fish) / "completions" / (std::string(cmd) + ".fish")).string();
        // The fish script is identified by its file name alone; its contents are not compared
        // before removal.
        if (!Exists(file))
          return std::optional<errors::Error>(errors::Error("does not installed in " + *s.fish));
        if (::unlink(file.c_str()) != 0)
          return std::optional<errors::Error>(SysError("remove", file, errno));
        return std::optional<errors::Error>();
      }
    }
  });
}

}  // namespace ovpolicy::cli
