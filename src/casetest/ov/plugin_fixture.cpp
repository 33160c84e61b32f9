/*
 * Captures standard error around plugin processes, counts the live children and puts test plugins
 * in place. The capture swaps descriptor 2 for a file, so output of children that inherit it lands
 * there too. PluginHeaders collects the paths that InstallPlugins can then take as its list.
 */
#include "casetest/ov/plugin_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "casetest/output_text.h"

namespace ovpolicy::casetest {

namespace {

// True when `line` starts with a log time: "YYYY-MM-DDThh:mm:ss.mmm" and a zone, then a space.
std::size_t TimePrefix(const std::string& line) {
  // The result is the length to cut, and 0 keeps the whole line.
  if (line.size() < 24 || line[4] != '-' || line[10] != 'T') return 0;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12}) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
  }
  std::size_t space = line.find(' ');
  // For "2024-01-02T03:04:05.678Z msg" the space is at index 24, so 25 characters go.
  return space == std::string::npos ? 0 : space + 1;
}

}  // namespace

StderrCapture::StderrCapture(const std::string& dir) : path_(dir + "/stderr.txt") {
  // Text buffered earlier must still reach the old standard error.
  std::fflush(stderr);
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // saved_ stays -1 here, which makes Take return an empty text.
  if (fd < 0) return;
  saved_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() { (void)Take(); }

std::string StderrCapture::Take() {
  if (saved_ < 0) return "";
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  // Marks the capture as ended, so the destructor after an explicit Take does nothing.
  saved_ = -1;
  std::ifstream in(path_, std::ios::binary);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    out += line.substr(TimePrefix(line));
    // getline drops the newline; a last line that had none gains one.
    out += '\n';
  }
  return out;
}

int ChildProcesses() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or ")", so the fields are
    // read after the last one.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    // A zombie has ended and only waits to be reaped.
    if (ppid == ::getpid() && state != "Z") ++n;
  }
  return n;
}

}  // namespace ovpolicy::casetest

namespace ovpolicy::casetest {

std::string PluginHeaders(std::string_view tree, std::vector<std::string>& plugins) {
  std::string out;
  for (const std::string& line : SplitLines(tree)) {
    const std::string suffix = " (plugin)";
    if (line.rfind("=== ", 0) == 0 && line.size() > suffix.size() + 4 &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // For "=== p (plugin)", 14 characters less 4 and 9 leaves the path "p".
      std::string path = line.substr(4, line.size() - 4 - suffix.size());
      plugins.push_back(path);
      out += "=== " + path + ".json\n";
      continue;
    }
    out += line + "\n";
  }
  return out;
}

std::optional<std::string> InstallPlugins(const std::string& exe, const std::string& root,
                                          const std::vector<std::string>& paths) {
  namespace fs = std::filesystem;
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::copy_file(exe, fs::path(root) / p, fs::copy_options::overwrite_existing, ec);
    fs::permissions(fs::path(root) / p, fs::perms::owner_all, ec);
    if (ec) return "cannot install the test plugin at " + p + ": " + ec.message();
  }
  return std::nullopt;
}

}  // namespace ovpolicy::casetest
