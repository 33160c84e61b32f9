// The cleanup and the watcher end the process or close the registry for good, so each test runs
// its body in a death-test child (a fork, which shares the test's directory) and looks at what
// the child left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lifetime/cleanup.h"
#include "lifetime/signal_watcher.h"
#include "testsupport/process_state.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::lifetime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LifetimeDeathTest : public ::testing::Test {
 protected:
  // Starts, through the registry, a shell leading its own group with a sleeping background
  // child; the pids of both go to `pids`.
  static pid_t StartFamily(const std::string& pids) {
    return StartGroupLeader("sleep 60 & echo $$ $! > '" + pids + "'; exec sleep 60");
  }

  // Starts, through the registry, a shell running `script` as the leader of its own group.
  static pid_t StartGroupLeader(const std::string& script) {
    return StartChild(
        [&]() -> pid_t {
          const pid_t p = ::fork();
          if (p == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
          }
          ::setpgid(p, p);
          return p;
        },
        true);
  }

  // Waits (at most 20 s) until the family's pid file is complete.
  static void WaitForPids(const std::string& pids) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < giveUp) {
      std::ifstream in(pids);
      int a = 0, b = 0;
      if (in >> a >> b) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Whether both processes named in `pids` end soon (dead or a zombie nobody waits for).
  static bool FamilyGone(const std::string& pids) {
    std::ifstream in(pids);
    pid_t a = 0, b = 0;
    if (!(in >> a >> b)) return false;
    return testsupport::ProcessEndsSoon(a) && testsupport::ProcessEndsSoon(b);
  }

  testsupport::TempDir tmp_{"ovpolicy-lifetime-"};
  const std::string dir_ = tmp_.Path();
};

TEST_F(LifetimeDeathTest, CleanUpKillsTheGroupsRemovesThePathsAndRefusesNewEntries) {
  const std::string pids = dir_ + "/pids", temp = dir_ + "/temp-dir", kept = dir_ + "/kept";
  EXPECT_EXIT(
      {
        if (StartFamily(pids) <= 0) std::_Exit(10);
        WaitForPids(pids);
        if (MakeTemp([&] { return fs::create_directory(temp) ? temp : std::string(); }) != temp)
          std::_Exit(11);
        std::ofstream(temp + "/partial") << "x";
        const std::string moved = dir_ + "/moved";
        MakeTemp([&] { return std::ofstream(moved) ? moved : std::string(); });
        if (!SettleTemp(moved, [&] { return ::rename(moved.c_str(), kept.c_str()) == 0; }))
          std::_Exit(12);
        CleanUp();
        errno = 0;
        if (StartChild([] { return ::getpid(); }, false) != -1 || errno != ECANCELED)
          std::_Exit(13);
        if (!MakeTemp([] { return std::string("/never"); }).empty() || errno != ECANCELED)
          std::_Exit(14);
        if (SettleTemp(kept, [] { return true; }) || !CleaningUp()) std::_Exit(15);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(FamilyGone(pids)) << "the leader and its background child were killed";
  EXPECT_FALSE(fs::exists(temp)) << "the tracked directory was removed with its contents";
  EXPECT_TRUE(fs::exists(kept)) << "a settled path is no longer the cleanup's";
}

TEST_F(LifetimeDeathTest, AStopSignalCleansUpThenEndsTheProcessByThatSignal) {
  const std::string pids = dir_ + "/pids", temp = dir_ + "/archive.zip";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN}) {
    fs::remove(pids);
    EXPECT_EXIT(
        {
          const SignalWatcher watcher;
          if (StartFamily(pids) <= 0) std::_Exit(10);
          WaitForPids(pids);
          MakeTemp([&] { return std::ofstream(temp) ? temp : std::string(); });
          ::kill(::getpid(), sig);
          // The watcher ends the process; this thread only waits for it.
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(sig), "")
        << "signal " << sig;
    EXPECT_TRUE(FamilyGone(pids)) << "signal " << sig;
    EXPECT_FALSE(fs::exists(temp)) << "signal " << sig;
  }
}

TEST_F(LifetimeDeathTest, OrphansAreReapedWithoutTakingATrackedChildsStatusAndStoppedAtTheEnd) {
  const std::string pids = dir_ + "/pids";
  EXPECT_EXIT(
      {
        if (!AdoptOrphans()) std::_Exit(10);
        // A tracked child that has ended and waits for its owner to reap it.
        const pid_t waiting = StartChild(
            [] {
              const pid_t p = ::fork();
              if (p == 0) ::_exit(7);
              return p;
            },
            false);
        // A tracked child that leaves two children in sessions of their own, one that ends at
        // once and one that sleeps, and then ends itself.
        const std::string script =
            "setsid sh -c 'exit 0' & setsid sleep 60 & echo $! > '" + pids + "'";
        const pid_t parent = StartChild(
            [&] {
              const pid_t p = ::fork();
              if (p == 0) {
                ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
              }
              return p;
            },
            false);
        if (waiting <= 0 || parent <= 0) std::_Exit(11);
        if (ReapChild(parent) != 0) std::_Exit(12);
        pid_t sleeper = 0;
        if (!(std::ifstream(pids) >> sleeper) || sleeper <= 0) std::_Exit(13);
        // The sleeper came back to us; the orphan that ended has been reaped already.
        if (::getpgid(sleeper) < 0) std::_Exit(14);
        StopOrphans();
        if (::kill(sleeper, 0) == 0 || errno != ESRCH) std::_Exit(15);
        // The tracked child's status was left for its owner.
        const int status = ReapChild(waiting);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 7) std::_Exit(16);
        if (::waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) std::_Exit(17);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LifetimeDeathTest, AStopSignalAlsoStopsTheOrphansOfATrackedChild) {
  const std::string pids = dir_ + "/pids";
  EXPECT_EXIT(
      {
        if (!AdoptOrphans()) std::_Exit(10);
        const SignalWatcher watcher;
        // A tracked group leader whose child leaves the group for a session of its own.
        StartGroupLeader("setsid sleep 60 & echo $! > '" + pids + "'; exec sleep 60");
        pid_t sleeper = 0;
        for (int i = 0; i < 20000 && !(std::ifstream(pids) >> sleeper); ++i) {
          std::this_thread::sleep_for(1ms);
        }
        std::ofstream(pids + ".ready") << sleeper;
        ::kill(::getpid(), SIGUSR1);
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  pid_t sleeper = 0;
  ASSERT_TRUE(std::ifstream(pids + ".ready") >> sleeper);
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(testsupport::ProcessEndsSoon(sleeper)) << "the session's sleeper was killed";
}

TEST_F(LifetimeDeathTest, ASignalTheProgramWasStartedWithIgnoredStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        sigset_t set = StopSignals();
        if (sigismember(&set, SIGHUP) == 1 || sigismember(&set, SIGTERM) != 1) std::_Exit(10);
        const SignalWatcher watcher;
        // Were SIGHUP taken, it would be handled first (the lower number) and end the process.
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

TEST_F(LifetimeDeathTest, AWatcherThatEndsWithoutASignalLeavesEverythingInPlace) {
  const std::string temp = dir_ + "/temp";
  EXPECT_EXIT(
      {
        { const SignalWatcher watcher; }
        MakeTemp([&] { return std::ofstream(temp) ? temp : std::string(); });
        std::_Exit(CleaningUp() ? 10 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(temp));
}

}  // namespace
}  // namespace ovpolicy::lifetime
