// What the policy plugin case modes need around real plugin processes: the standard error of this
// process captured and the plugin processes counted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovpolicy::casetest {

/// Sends this process's standard error to a file until `Take`, then restores it.
class StderrCapture {
 public:
  /// Starts capturing (into a file below `dir`).
  explicit StderrCapture(const std::string& dir);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  /// Restores standard error and returns what was written, each line's leading log time removed.
  std::string Take();

 private:
  std::string path_;
  int saved_ = -1;
};

/// The number of live processes whose parent is this process.
int ChildProcesses();

/// `tree` with each "=== PATH (plugin)" header replaced by "=== PATH.json" (the test plugin's
/// scenario); the PATHs, where the plugin executable goes, are appended to `plugins`.
std::string PluginHeaders(std::string_view tree, std::vector<std::string>& plugins);

/// Copies the executable `exe` to each of `paths` below `root`, executable by the owner; the
/// error text of the first copy that fails.
std::optional<std::string> InstallPlugins(const std::string& exe, const std::string& root,
                                          const std::vector<std::string>& paths);

}  // namespace ovpolicy::casetest
