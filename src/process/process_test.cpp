#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process/executable_write.h"
#include "process/launch_thread.h"
#include "process/run.h"
#include "process/spawn.h"
#include "testsupport/process_state.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fresh directory for the scripts of one test.
class ProcessTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  static SpawnOptions Opts(std::string path, std::vector<std::string> args = {}) {
    SpawnOptions o;
    o.Path = std::move(path);
    o.Args = std::move(args);
    o.Env = {"PATH=/usr/bin:/bin"};
    return o;
  }

  static bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

  testsupport::TempDir tmp_{"ovpolicy-process-"};
  const std::string dir_ = tmp_.Path();
};

TEST(DedupeEnvTest, LastEntryOfANameWinsAtItsPlace) {
  struct Case {
    std::vector<std::string> in, want;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"A=1", "B=2"}, {"A=1", "B=2"}},
      {{"A=1", "B=2", "A=3"}, {"B=2", "A=3"}},
      {{"A=1", "A=", "C"}, {"A=", "C"}},
      {{"A=1", "AB=2", "A=x=y"}, {"AB=2", "A=x=y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DedupeEnv(c.in), c.want);
}

TEST_F(ProcessTest, SpawnFailureNamesThePathAndTheSystemMessage) {
  auto missing = Spawn(Opts(dir_ + "/nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "cannot start " + dir_ + "/nothing: No such file or directory");

  const std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "not executable\n";
  auto denied = Spawn(Opts(plain));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().Message(), "cannot start " + plain + ": Permission denied");

  // A bare name is a path relative to the working directory, never looked up on PATH.
  auto bare = Spawn(Opts("true"));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().Message(), "cannot start true: No such file or directory");
}

TEST_F(ProcessTest, AFileWrittenWhileOthersStartChildrenRunsOnceClosed) {
  // A child started while a file is open for writing keeps a copy of the descriptor until its
  // exec, and running the file meanwhile fails with "Text file busy": writers hold an
  // ExecutableWrite, and Spawn starts no child while one is held.
  std::ifstream in("/bin/true", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  std::atomic<bool> done{false};
  std::atomic<int> starts{0};
  std::thread starter([&] {
    while (!done.load()) {
      auto child = Spawn(Opts("/bin/true"));
      if (child.ok()) {
        child.value()->Wait();
        starts.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 150; ++i) {
    const std::string path = dir_ + "/tool" + std::to_string(i);
    {
      const ExecutableWrite writing;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
      ASSERT_EQ(::close(fd), 0);
    }
    auto child = Spawn(Opts(path));
    ASSERT_TRUE(child.ok()) << "round " << i << ": " << child.error().Message();
    const int status = child.value()->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  done = true;
  starter.join();
  EXPECT_GT(starts.load(), 0);
}

TEST_F(ProcessTest, EnvironmentIsExactlyWhatIsGiven) {
  SpawnOptions o = Opts("/usr/bin/env");
  o.Env = {"B=1", "A=2", "B=3"};
  auto r = process::Run(o, {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r.value().Succeeded());
  EXPECT_EQ(r.value().Out, "A=2\nB=3\n");
}

TEST_F(ProcessTest, StandardInputIsDevNullOrInherited) {
  SpawnOptions o = Opts(Script("stdin", "cat; echo end\n"));
  auto r = process::Run(o, {.Timeout = 5s});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Out, "end\n");
  EXPECT_FALSE(r.value().TimedOut);

  // Inherited: the child reads our standard input, here a pipe we write to.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);  // without close-on-exec: the child must not keep the write end
  const int saved = ::dup(0);
  ::dup2(p[0], 0);
  ::close(p[0]);
  o.StdinMode = Stdin::Inherit;
  auto spawned = Spawn(o);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(spawned.ok());
  ASSERT_EQ(::write(p[1], "in\n", 3), 3);
  ::close(p[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(spawned.value()->StdoutFd(), buf, sizeof buf)) > 0;)
    out.append(buf, n);
  EXPECT_EQ(out, "in\nend\n");
  EXPECT_EQ(WEXITSTATUS(spawned.value()->Wait()), 0);
}

TEST_F(ProcessTest, OnlyTheStandardDescriptorsReachTheChild) {
  int keep[2];
  ASSERT_EQ(::pipe(keep), 0);  // not close-on-exec
  auto r = process::Run(Opts("/bin/ls", {"/proc/self/fd"}), {});
  ::close(keep[0]);
  ::close(keep[1]);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Out, "0\n1\n2\n3\n");  // 3 is ls's own directory handle
}

TEST_F(ProcessTest, DrainsBothPipesAtOnce) {
  // 512 KiB on each pipe, interleaved: reading one pipe only would block the writer for good.
  const std::string s = Script("both",
                               "i=0; while [ $i -lt 8 ]; do head -c 65536 /dev/zero; "
                               "head -c 65536 /dev/zero >&2; i=$((i+1)); done\n");
  auto r = process::Run(Opts(s), {.Timeout = 20s, .KeepStderr = true});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().Succeeded());
  EXPECT_EQ(r.value().Out.size(), 512u * 1024);
  EXPECT_EQ(r.value().Err.size(), 512u * 1024);

  auto dropped = process::Run(Opts(s), {.Timeout = 20s});
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped.value().Err.empty());
  EXPECT_EQ(dropped.value().Out.size(), 512u * 1024);
}

TEST_F(ProcessTest, ExitStatusIsReported) {
  auto r = process::Run(Opts(Script("fail", "echo partial; exit 3\n")), {});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().Succeeded());
  ASSERT_TRUE(WIFEXITED(r.value().Status));
  EXPECT_EQ(WEXITSTATUS(r.value().Status), 3);
  EXPECT_EQ(r.value().Out, "partial\n");
}

TEST_F(ProcessTest, TimeLimitKillsTheWholeGroup) {
  // The script starts a grandchild that holds the pipes, prints its pid and hangs. A limit
  // that ends it before it printed (a loaded machine) leaves nothing to look for: the run is
  // then made again with a longer one.
  const std::string s = Script("hang", "sleep 300 & echo $!; sleep 300\n");
  SpawnOptions o = Opts(s);
  o.NewProcessGroup = true;
  for (auto limit = 300ms; limit <= 19200ms; limit *= 2) {
    const auto start = std::chrono::steady_clock::now();
    auto r = process::Run(o, {.Timeout = limit});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().TimedOut);
    EXPECT_FALSE(r.value().Succeeded());
    EXPECT_TRUE(WIFSIGNALED(r.value().Status));
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 5s);
    if (r.value().Out.empty()) continue;
    const pid_t grandchild = std::stoi(r.value().Out);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (Alive(grandchild) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Alive(grandchild)) << "the grandchild in the group was killed";
    return;
  }
  FAIL() << "the script never printed within its limit";
}

TEST_F(ProcessTest, GrandchildHoldingThePipesDelaysTheEndOnlyBriefly) {
  // The child exits at once; a grandchild of its group keeps standard output open.
  SpawnOptions o = Opts(Script("leave", "sleep 300 & echo started\n"));
  o.NewProcessGroup = true;
  const auto start = std::chrono::steady_clock::now();
  auto r = process::Run(o, {.Timeout = 30s, .AfterExit = 200ms});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().TimedOut);
  EXPECT_EQ(r.value().Out, "started\n");
  EXPECT_LT(took, 15s);  // loose for a loaded machine; never the grandchild's 300 s
}

TEST_F(ProcessTest, OversizedOutputKillsTheChild) {
  SpawnOptions o = Opts(Script("flood", "while :; do echo 0123456789abcdef; done\n"));
  o.NewProcessGroup = true;
  auto r = process::Run(o, {.Timeout = 20s, .MaxStdout = 4096});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().StdoutTooLarge);
  EXPECT_FALSE(r.value().TimedOut);
  EXPECT_LE(r.value().Out.size(), 4096u);
  EXPECT_FALSE(r.value().Succeeded());
}

TEST_F(ProcessTest, OwnProcessGroupAndSignals) {
  SpawnOptions o = Opts(Script("group", "ps -o pgid= -p $$; sleep 300\n"));
  o.NewProcessGroup = true;
  auto spawned = Spawn(o);
  ASSERT_TRUE(spawned.ok());
  const std::shared_ptr<Child>& c = spawned.value();
  std::string out;
  char buf[64];
  while (out.find('\n') == std::string::npos) {
    const ssize_t n = ::read(c->StdoutFd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    out.append(buf, n);
  }
  EXPECT_EQ(std::stoi(out), c->Pid()) << "the child leads its own group";
  EXPECT_FALSE(c->WaitExit(std::chrono::steady_clock::now() + 20ms));
  EXPECT_TRUE(c->SignalGroup(SIGTERM));
  EXPECT_TRUE(c->WaitExit(std::chrono::steady_clock::now() + 5s));
  const int status = c->Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(c->Signal(SIGTERM)) << "no signal after the reap";
  EXPECT_FALSE(c->SignalGroup(SIGTERM));
}

TEST_F(ProcessTest, ReapingTheLeaderKillsWhatIsLeftOfItsGroup) {
  // The leader exits at once; the background child it leaves in its group would sleep on.
  SpawnOptions o = Opts(Script("leave", "sleep 300 & echo $!\n"));
  o.NewProcessGroup = true;
  o.PipeStdout = true;
  auto spawned = Spawn(o);
  ASSERT_TRUE(spawned.ok());
  std::string out;
  char buf[64];
  while (out.find('\n') == std::string::npos) {
    const ssize_t n = ::read(spawned.value()->StdoutFd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    out.append(buf, n);
  }
  const pid_t grandchild = std::stoi(out);
  EXPECT_EQ(WEXITSTATUS(spawned.value()->Wait()), 0);
  EXPECT_TRUE(testsupport::ProcessEndsSoon(grandchild));
}

// A child that a worker thread asks for while a launch thread exists is forked there, with the
// parent-death signal armed (a worker's own fork would not arm it: the signal would follow the
// worker's end), so it dies with the program, even when the program is killed by SIGKILL.
TEST_F(ProcessTest, ChildrenDieWithTheProgram) {
  const std::string pidFile = dir_ + "/pid";
  const std::string idle = Script("idle", "sleep 300\n");
  EXPECT_EXIT(
      {
        const LaunchThread launcher;
        pid_t pid = 0;
        std::thread worker([&] {
          auto spawned = Spawn(Opts(idle));
          if (spawned.ok()) {
            pid = spawned.value()->Pid();
            // Kept alive past the worker's end: the handle would kill it when dropped.
            static std::shared_ptr<Child> keep = spawned.value();
          }
        });
        worker.join();
        if (pid <= 0) std::_Exit(10);
        std::ofstream(pidFile) << pid;
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testsupport::ProcessEndsSoon(pid))
      << "the parent-death signal killed the child with the program";
}

TEST_F(ProcessTest, DroppingAnUnreapedChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto spawned = Spawn(Opts(Script("idle", "sleep 300\n")));
    ASSERT_TRUE(spawned.ok());
    pid = spawned.value()->Pid();
  }
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "already reaped";
  EXPECT_FALSE(Alive(pid));
}

TEST_F(ProcessTest, ReleasedPipeEndsStayOpenAfterTheChildIsGone) {
  int out = -1, err = -1;
  {
    auto spawned = Spawn(Opts(Script("both", "printf out; printf err >&2\n")));
    ASSERT_TRUE(spawned.ok());
    out = spawned.value()->ReleaseStdout();
    err = spawned.value()->ReleaseStderr();
    EXPECT_EQ(spawned.value()->StdoutFd(), -1);
    EXPECT_EQ(spawned.value()->ReleaseStderr(), -1);
    spawned.value()->Wait();
  }
  char buf[8];
  EXPECT_EQ(::read(out, buf, sizeof buf), 3);
  EXPECT_EQ(::read(err, buf, sizeof buf), 3);
  EXPECT_EQ(::close(out), 0);
  EXPECT_EQ(::close(err), 0);
}

}  // namespace
}  // namespace ovpolicy::process
