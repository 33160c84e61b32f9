/*
 * Runs real shell scripts through CmdRunner and checks their output, exit text, log lines, process
 * groups and descriptors. The fixture's Script writes a script into a temporary directory, Cmd
 * gives it a small environment, and Drained empties both pipes while the test sits in Wait.
 * Several tests end with a waitpid for any child, so a test has to leave no child of its own
 * behind. The last ones attach to a process started apart from any CmdRunner and time the wait by
 * process id.
 */
#include "plugrine/internal/cmdrunner/cmd_runner.h"
#include "plugrine/runner/read_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugrine/internal/cmdrunner/attached_runner.h"
#include "process/spawn.h"
#include "testsupport/process_state.h"
#include "testsupport/temp_dir.h"
#include "vyrlog/recording.h"

namespace ovpolicy::plugrine::cmdrunner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using runner::ReadAll;

// Reads stdout and stderr on threads of their own, as the client's relays do.
struct Drained {
  // Declared before the threads, so both strings exist by the time the threads can write to them.
  std::string out, err;
  std::thread a, b;
  explicit Drained(CmdRunner& r)
      : a([this, &r] { out = ReadAll(r.Stdout()); }),
        b([this, &r] { err = ReadAll(r.Stderr()); }) {}
  // Must run before the strings are read and before the object goes away: destroying a thread that
  // is still joinable ends the program.
  void Join() {
    a.join();
    b.join();
  }
};

class CmdRunnerTest : public ::testing::Test {
 protected:
  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement; a script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The environment replaces the host's entirely, so PATH has to be given for scripts that call
  // sleep, ls or ps.
  static Command Cmd(std::string path, std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
    return Command{std::move(path), {}, std::move(env)};
  }
  testsupport::TempDir tmp_{"ovpolicy-runner-"};
  const std::string dir_ = tmp_.Path();
};

TEST_F(CmdRunnerTest, RunsReadsAndWaits) {
  // FOO appears twice to test that the last entry wins, and "$1" is the first argument, so the
  // script prints "out arg last". Exit code 3 becomes the error text of Wait.
  auto made =
      NewCmdRunner(nullptr, Command{Script("p", "echo \"out $1 $FOO\"; echo err >&2; exit 3\n"),
                                    {"arg"},
                                    {"PATH=/usr/bin:/bin", "FOO=first", "FOO=last"}});
  ASSERT_TRUE(made.ok());
  CmdRunner& r = *made.value();
  EXPECT_EQ(r.ID(), "0");
  EXPECT_EQ(r.Name(), dir_ + "/p");
  ASSERT_FALSE(r.Start().has_value());
  EXPECT_NE(r.ID(), "0");
  EXPECT_EQ(r.ID(), std::to_string(r.Pid()));
  // Reading starts after Start, which is what hands the pipe ends to the two readers.
  Drained d(r);
  auto err = r.Wait();
  // Joined before the first ASSERT, because an early return from the test would destroy running
  // threads.
  d.Join();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "exit status 3");
  EXPECT_EQ(d.out, "out arg last\n");
  EXPECT_EQ(d.err, "err\n");
  // Killing a process that ended and was waited for succeeds.
  EXPECT_FALSE(r.Kill().has_value());
  // A runner starts once.
  auto again = r.Start();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Message(), "plugin process already started");
}

TEST_F(CmdRunnerTest, StartIsLoggedAtDebugLevel) {
  auto rec = vyrlog::NewRecording();
  const std::string path = Script("quiet", "exit 0\n");
  // The empty environment is enough here, as the script uses nothing but a shell builtin.
  CmdRunner r(rec.Logger, Command{path, {"a b", "c"}, {}});
  ASSERT_FALSE(r.Start().has_value());
  Drained d(r);
  EXPECT_FALSE(r.Wait().has_value());
  d.Join();
  // The arguments are logged as a quoted list, so "a b" stays recognisable as one argument.
  const std::vector<std::string> want = {
      "[DEBUG] starting plugin: path=" + path + " args=[\"a b\", \"c\"]",
      "[DEBUG] plugin started: path=" + path + " pid=" + r.ID(),
  };
  EXPECT_EQ(rec.Output->Lines(), want);
  // A start that fails logs only the first line.
  rec.Output->Clear();
  // Start logs its first line before it spawns, then returns the spawn error ahead of the "plugin
  // started" line.
  CmdRunner missing(rec.Logger, Command{dir_ + "/missing", {}, {}});
  ASSERT_TRUE(missing.Start().has_value());
  ASSERT_EQ(rec.Output->Lines().size(), 1u);
}

TEST_F(CmdRunnerTest, StartFailures) {
  const std::string text = dir_ + "/text";
  std::ofstream(text) << "not a program\n";
  struct Row {
    std::string path;
    std::string error;
  };
  const Row rows[] = {
      {dir_ + "/missing", "cannot start " + dir_ + "/missing: No such file or directory"},
      {Script("noexec", "echo hi\n", 0644), "cannot start " + dir_ + "/noexec: Permission denied"},
      {dir_, "cannot start " + dir_ + ": Permission denied"},
      // A name without a slash is not looked up on PATH.
      {"sh", "cannot start sh: No such file or directory"},
  };
  for (const Row& r : rows) {
    if (::geteuid() == 0 && r.error.find("Permission") != std::string::npos) continue;
    CmdRunner runner(nullptr, Cmd(r.path));
    auto err = runner.Start();
    ASSERT_TRUE(err.has_value()) << r.path;
    EXPECT_EQ(err->Message(), r.error);
    EXPECT_EQ(runner.ID(), "0");  // never empty, so a later kill still goes through its steps
    EXPECT_FALSE(runner.Kill().has_value());
    // A failed start adopts no pipes, so reading gives an empty end at once.
    EXPECT_EQ(ReadAll(runner.Stdout()), "");
  }
}

TEST_F(CmdRunnerTest, KillEndsAScriptThatIgnoresTerm) {
  // "ready" is printed after the trap is set, so once it has been read the script is known to
  // ignore SIGTERM. The loop uses a builtin and starts no further process.
  CmdRunner r(nullptr, Cmd(Script("stubborn", "trap '' TERM\necho ready\nwhile :; do :; done\n")));
  ASSERT_FALSE(r.Start().has_value());
  char buf[16];
  auto got = r.Stdout().Read(buf, sizeof buf);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buf, got.value()), "ready\n");
  ::kill(r.Pid(), SIGTERM);  // ignored
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(::kill(r.Pid(), 0), 0) << "still running after SIGTERM";
  EXPECT_FALSE(r.Kill().has_value());
  Drained d(r);
  auto err = r.Wait();
  d.Join();
  ASSERT_TRUE(err.has_value());
  // The text names the signal that ended the script: had SIGTERM got through, it would be "signal:
  // terminated".
  EXPECT_EQ(err->Message(), "signal: killed");
  errno = 0;
  // With no children left waitpid fails with ECHILD; a killed script that Wait had not reaped
  // would be returned here.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child is left";
}

// A background job of a non-interactive shell stays in the script's process group, so the group
// kill in Wait reaches the sleep and both pipes close without using up the grace period.
TEST_F(CmdRunnerTest, GrandchildInThePluginsGroupEndsWithIt) {
  // The script exits at once; the background child it leaves holds both pipes.
  CmdRunner r(nullptr, Cmd(Script("leaver", "sleep 30 &\necho $!\n")));
  ASSERT_FALSE(r.Start().has_value());
  Drained d(r);
  auto err = r.Wait();
  d.Join();
  EXPECT_FALSE(err.has_value());
  // The script printed the id of its background job; stoi stops at the newline.
  const pid_t grandchild = std::stoi(d.out);
  EXPECT_TRUE(testsupport::ProcessEndsSoon(grandchild))
      << "the rest of the group was killed when the plugin exited";
}

// The new session puts the sleep outside the plugin's group while it still holds both pipes, so
// only the deadline can end the wait. In a background job setsid need not fork, so the id in $! is
// that of the sleep itself, and the loop watches for its session id to become equal to it.
TEST_F(CmdRunnerTest, GrandchildOutsideTheGroupHoldingThePipesDelaysTheEndOnlyBriefly) {
  // The script waits until the grandchild has a session of its own, so the end of the group at
  // the script's exit cannot reach it.
  CmdRunner r(nullptr,
              Cmd(Script("leaver",
                         "setsid sleep 30 &\npid=$!\n"
                         "until [ \"$(ps -o sid= -p $pid | tr -d ' ')\" = $pid ]; do :; done\n"
                         "echo $pid\n")));
  ASSERT_FALSE(r.Start().has_value());
  Drained d(r);
  const auto start = Clock::now();
  auto err = r.Wait();
  // Taken before the join, so it measures Wait alone. Both pipes share one deadline, so the
  // expected delay is about 2 seconds, not 4.
  const auto took = Clock::now() - start;
  d.Join();
  EXPECT_FALSE(err.has_value());
  EXPECT_GE(took, kPipeGrace - 100ms);
  EXPECT_LT(took, kPipeGrace + 15s);  // the script's own run included; never the grandchild's 30 s
  const pid_t grandchild = std::stoi(d.out);
  // Success proves that the grandchild outlived the group kill, and it also ends the sleep so that
  // it does not outlast the test.
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0) << "the grandchild was still there";
}

// The pipes each descriptor of a shell refers to, from `ls -l /proc/PID/fd` ("... 3 -> pipe:[N]").
std::map<int, std::string> PipeFds(const std::string& listing) {
  std::map<int, std::string> out;
  std::istringstream in(listing);
  // For a line ending in " 3 -> pipe:[77]", the last space before the arrow marks the start of
  // "3", and the text four characters after the arrow's start is "pipe:[77]", giving the entry 3 =
  // "pipe:[77]". Lines without an arrow are passed over, as are targets that are not pipes.
  for (std::string line; std::getline(in, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto sp = line.rfind(' ', arrow - 1);
    const std::string target = line.substr(arrow + 4);
    if (target.rfind("pipe:", 0) == 0) out[std::stoi(line.substr(sp + 1, arrow - sp - 1))] = target;
  }
  return out;
}

TEST_F(CmdRunnerTest, EightAtOnceHoldOnlyTheirOwnPipes) {
  // Each child lists its open descriptors, then waits a little so that all eight overlap.
  const std::string script = Script("fds", "sleep 0.3\nls -l /proc/$$/fd\nsleep 0.2\n");
  constexpr int kRunners = 8;
  std::vector<std::unique_ptr<CmdRunner>> runners;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed.
  std::vector<std::string> outs(kRunners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRunners; ++i)
    runners.push_back(std::make_unique<CmdRunner>(nullptr, Cmd(script)));
  for (int i = 0; i < kRunners; ++i) {
    threads.emplace_back([&, i] {
      CmdRunner& r = *runners[i];
      // A failed start leaves this child's text empty, which the check for pipes 1 and 2 reports
      // later on the test's own thread.
      if (r.Start()) return;
      // Both pipes are read at the same time, since a child blocks when a pipe that nobody reads
      // fills up.
      std::thread errReader([&] { ReadAll(r.Stderr()); });
      outs[i] = ReadAll(r.Stdout());
      errReader.join();
      r.Wait();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> seen;
  for (int i = 0; i < kRunners; ++i) {
    const auto pipes = PipeFds(outs[i]);
    // Guards the loop below, which would pass without testing anything if the listing were empty.
    ASSERT_TRUE(pipes.count(1) && pipes.count(2)) << outs[i];
    for (const auto& [fd, inode] : pipes) {
      if (fd == 0) continue;  // standard input is the test's own
      EXPECT_TRUE(fd == 1 || fd == 2) << "child " << i << " holds pipe fd " << fd << "\n"
                                      << outs[i];
      // The bracketed number identifies a pipe, so a second insert of the same text means that two
      // descriptors, in one child or in two, share it.
      EXPECT_TRUE(seen.insert(inode).second) << "pipe shared between children: " << inode;
    }
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a zombie is left";
}

// Wait is never called here: dropping the runner alone has to end and reap the child.
TEST_F(CmdRunnerTest, DroppedRunnerLeavesNoZombie) {
  pid_t pid = 0;
  {
    CmdRunner r(nullptr, Cmd(Script("idle", "sleep 30\n")));
    ASSERT_FALSE(r.Start().has_value());
    pid = r.Pid();
  }
  errno = 0;
  // For a child still running this would return 0, and for a zombie its id; -1 with ECHILD means
  // it has been reaped.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The inputs are raw wait statuses: the exit code sits in the second byte, so 1 << 8 is exit code
// 1, and a bare signal number means death by that signal. The system's "Killed" is expected with a
// small first letter.
TEST(WaitStatusTextTest, Forms) {
  EXPECT_EQ(WaitStatusText(0), "");
  EXPECT_EQ(WaitStatusText(1 << 8), "exit status 1");
  EXPECT_EQ(WaitStatusText(SIGKILL), "signal: killed");
  EXPECT_EQ(WaitStatusText(SIGTERM), "signal: terminated");
}

TEST(AddrTranslation, LocalAddressesAreUnchanged) {
  // The runner is never started, as translating an address needs no process.
  CmdRunner r(nullptr, Command{"/bin/true", {}, {}});
  for (const runner::NetAddr& a :
       {runner::NetAddr{"tcp", "127.0.0.1:1234"}, runner::NetAddr{"unix", "/tmp/s"}}) {
    auto h = r.HostToPlugin(a);
    auto p = r.PluginToHost(a);
    ASSERT_TRUE(h.ok() && p.ok());
    EXPECT_EQ(h.value().Network, a.Network);
    EXPECT_EQ(h.value().Address, a.Address);
    EXPECT_EQ(p.value().Address, a.Address);
  }
}

// A listening TCP socket on 127.0.0.1 and its address.
struct Listener {
  int fd = -1;
  std::string addr;
  // Nothing ever accepts on this socket: the kernel completes connections in the backlog, which is
  // all that the attach function's test connection needs.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(fd, 4);
    // The port was left at 0, so the kernel chose a free one at bind, and getsockname reads it
    // back.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  }
  ~Listener() { ::close(fd); }
};

TEST_F(CmdRunnerTest, DefaultAttach) {
  Listener listener;
  process::SpawnOptions o;
  // With exec the sleep takes over the shell's process, so the id attached to and killed is that
  // of the sleep.
  o.Path = Script("idle", "exec sleep 30\n");
  o.Env = {"PATH=/usr/bin:/bin"};
  auto child = process::Spawn(o);
  ASSERT_TRUE(child.ok());
  const pid_t pid = child.value()->Pid();

  struct Row {
    pid_t pid;
    runner::NetAddr addr;
    bool found;
  };
  // Binding a port and closing it again gives an address that nothing listens on.
  Listener closed;
  const std::string closedAddr = closed.addr;
  ::close(closed.fd);
  // Keeps the destructor from closing a descriptor number that may have been given out again by
  // then.
  closed.fd = -1;
  // Each failing row breaks one condition only: a closed port, a network type that is not
  // supported, or an id without a process.
  const Row rows[] = {
      {pid, {"tcp", listener.addr}, true},
      {pid, {"tcp", closedAddr}, false},  // nothing listens there
      {pid, {"udp", listener.addr}, false},
      {999999999, {"tcp", listener.addr}, false},  // no such process
  };
  for (const Row& r : rows) {
    // The second pair of parentheses calls the returned function, which is when the checks run.
    // Dropping the attached runner closes its pidfd and leaves the process running for the next
    // row.
    auto attached = DefaultAttachFunc(r.pid, r.addr)();
    EXPECT_EQ(attached.ok(), r.found) << r.addr.Address;
    if (!attached.ok()) {
      EXPECT_EQ(attached.error().Message(), "reattachment process not found");
    }
  }
  auto attached = DefaultAttachFunc(pid, {"tcp", listener.addr})();
  ASSERT_TRUE(attached.ok());
  runner::AttachedRunner& a = *attached.value();
  EXPECT_EQ(a.ID(), std::to_string(pid));
  EXPECT_FALSE(a.Kill().has_value());
  const auto start = Clock::now();
  // The killed child is not reaped yet, but its pidfd turns readable when it terminates, so Wait
  // returns.
  EXPECT_FALSE(a.Wait().has_value());
  EXPECT_LT(Clock::now() - start, 10s);  // it returned at the kill, not at the process's own end
  // Reaping removes the process for good; until then a signal to the zombie would still succeed,
  // and the next Kill would report no error.
  child.value()->Wait();
  // Now the process is gone: the termination error comes back unchanged.
  auto err = a.Kill();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "process already finished");
}

TEST(PidWaitTest, MissingProcessReturnsAfterAboutASecond) {
  const auto start = Clock::now();
  // The id is above the highest that Linux gives out, so the first test after the one-second sleep
  // finds nothing.
  PidWait(999999999);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);  // one look after the first interval; loose for a loaded machine
}

}  // namespace
}  // namespace ovpolicy::plugrine::cmdrunner
