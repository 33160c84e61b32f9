// Unpacking in a process that is ended half-way, by a signal it handles or by SIGKILL: each run
// forks a child that unpacks a release of many small files, waits for the event that shows the
// unpacking under way (a given file in the unpack directory), ends the child and looks at what
// it left.
#include <glob.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/archive/archive.h"
#include "internal/archive/stale.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "lifetime/cleanup.h"
#include "lifetime/signal_watcher.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::archive {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ZipBytes;
using testing::ZipEntry;
using testsupport::TempDir;

constexpr int kFiles = 2000;

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f-%04d", i);
  return name;
}

// A release of `kFiles` small files and the executable last.
std::string WriteRelease(const TempDir& t) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < kFiles; ++i) entries.push_back({FileName(i), std::string(256, 'x')});
  entries.push_back({"orvane-provider-x", "exe"});
  const std::string path = t.Path() + "/release.zip";
  testing::WriteFile(path, ZipBytes(entries));
  return path;
}

// The paths that `pattern` names.
std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return out;
}

// Forks a child that unpacks `zip` into `release` (with the signal watcher when `watched`) and
// exits 0 when that succeeded.
pid_t StartUnpacking(const std::string& zip, const std::string& release, bool watched) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!watched) std::_Exit(UnpackRelease(zip, release, {}, "").ok() ? 0 : 1);
    bool ok = false;
    {
      // As in the program: the watcher's end waits for an interruption under way, which ends
      // the process by its signal, however the unpacking ended.
      const lifetime::SignalWatcher watcher;
      ok = UnpackRelease(zip, release, {}, "").ok();
    }
    std::_Exit(ok ? 0 : 1);
  }
  return child;
}

// Waits for the event: `pattern` names a file, or the child `pid` has ended (true then).
bool WaitForFileOrEnd(const std::string& pattern, pid_t pid) {
  const auto giveUp = std::chrono::steady_clock::now() + 20s;  // a bound, not a measure
  while (std::chrono::steady_clock::now() < giveUp) {
    if (!Glob(pattern).empty()) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(200us);
  }
  ADD_FAILURE() << pattern << " did not appear";
  return true;
}

TEST(UnpackInterruptTest, ASigtermWhileUnpackingLeavesNoUnpackDirectory) {
  TempDir t;
  const std::string zip = WriteRelease(t);
  // Runs at varied points of the unpacking: the signal goes once file `at` exists.
  for (int run = 0; run < 24; ++run) {
    const int at = (run * 83) % (kFiles - 1);
    const std::string versionDir = t.Path() + "/v" + std::to_string(run);
    const pid_t child = StartUnpacking(zip, versionDir + "/linux_amd64", true);
    ASSERT_GT(child, 0);
    const bool ended = WaitForFileOrEnd(versionDir + "/.unpack-*/" + FileName(at), child);
    if (!ended) ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Ended by the signal, or done before it came.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "run " << run << " status " << status;
    EXPECT_EQ(Glob(versionDir + "/.unpack-*"), std::vector<std::string>{})
        << "run " << run << " at " << FileName(at);
  }
}

TEST(UnpackInterruptTest, TheNextRunRemovesWhatAKilledRunLeftAndKeepsWhatALiveRunHolds) {
  TempDir t;
  const std::string zip = WriteRelease(t);
  const std::string root = t.Path() + "/cache";
  const std::string versionDir = root + "/reg.test/acme/x/1.0.0";
  fs::create_directories(versionDir);
  // A dead run's download in the root, and its half-unpacked release.
  const std::string download = root + "/provider-111.zip";
  const pid_t child = ::fork();
  if (child == 0) {
    lifetime::MakeTemp([&] {
      testing::WriteFile(download, "PK half a download");
      return download;
    });
    std::_Exit(UnpackRelease(zip, versionDir + "/linux_amd64", {}, "").ok() ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  ASSERT_FALSE(WaitForFileOrEnd(versionDir + "/.unpack-*/" + FileName(kFiles / 2), child));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left = Glob(versionDir + "/.unpack-*");
  ASSERT_EQ(left.size(), 1u) << "the killed run could not clean up";
  ASSERT_TRUE(fs::exists(download));

  // This process is a live run with temporaries of its own.
  const std::string liveDir = versionDir + "/.unpack-222", liveFile = root + "/mirror-333.zip";
  ASSERT_EQ(
      lifetime::MakeTemp([&] { return fs::create_directory(liveDir) ? liveDir : std::string(); }),
      liveDir);
  ASSERT_EQ(lifetime::MakeTemp([&] {
              testing::WriteFile(liveFile, "partial");
              return liveFile;
            }),
            liveFile);
  testing::WriteFile(root + "/notes.txt", "not a temporary");

  RemoveStaleTemporaries(root);
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_TRUE(fs::exists(liveDir));
  EXPECT_TRUE(fs::exists(liveFile));
  EXPECT_TRUE(fs::exists(root + "/notes.txt"));
  lifetime::RemoveTemp(liveDir);
  lifetime::RemoveTemp(liveFile);
}

}  // namespace
}  // namespace ovpolicy::internal::archive
