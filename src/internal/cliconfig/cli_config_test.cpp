/*
 * Checks the names of token variables, the file locations for each system and the running of
 * credentials helpers. The helper tests write shell scripts into a temporary directory, put it
 * first in PATH and ask TokenForHost for tokens. The scripts leave traces in that directory, their
 * process ids or a line for each run, and the tests read them back to see what was started.
 */
#include "internal/cliconfig/cli_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/testserver/scoped_env.h"
#include "internal/cliconfig/cli_config_file.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::cliconfig {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using http::testserver::ScopedEnv;

TEST(TokenEnvNameTest, DashesDotsAndPorts) {
  struct Case {
    std::string host, want;
  };
  // The last row has two dashes side by side, which give four underscores; the row with a port
  // shows that its colon is kept.
  const std::vector<Case> cases = {
      {"app.example.com", "OV_TOKEN_app_example_com"},
      {"my-reg.example", "OV_TOKEN_my__reg_example"},
      {"a-b.c-d:8443", "OV_TOKEN_a__b_c__d:8443"},
      {"xn--d1acj3b.example", "OV_TOKEN_xn____d1acj3b_example"},
  };
  for (const Case& c : cases) EXPECT_EQ(TokenEnvName(c.host), c.want);
}

TEST(CLIPathsTest, PerSystem) {
  struct Case {
    std::string os, home, config, wantConfig, wantCreds;
  };
  // The darwin row ends its home directory in a slash that must not be doubled. The rows with two
  // empty results lack the one directory their system uses, although the other is given.
  const std::vector<Case> cases = {
      {"linux", "/home/u", "", "/home/u/.orvanerc", "/home/u/.orvane.d/credentials.ovrc.json"},
      {"darwin", "/Users/u/", "/ignored", "/Users/u/.orvanerc",
       "/Users/u/.orvane.d/credentials.ovrc.json"},
      {"linux", "", "/cfg", "", ""},
      {"windows", "C:\\Users\\u", "C:\\Users\\u\\AppData\\Roaming",
       "C:\\Users\\u\\AppData\\Roaming\\orvane.rc",
       "C:\\Users\\u\\AppData\\Roaming\\orvane.d\\credentials.ovrc.json"},
      {"windows", "C:\\Users\\u", "", "", ""},
  };
  for (const Case& c : cases) {
    const CLIPaths p = CliPaths(c.os, c.home, c.config);
    EXPECT_EQ(p.ConfigFile, c.wantConfig) << c.os << " " << c.home;
    EXPECT_EQ(p.CredentialsFile, c.wantCreds) << c.os << " " << c.home;
  }
}

// A PATH of one temporary directory holding helper scripts.
class HelperTest : public ::testing::Test {
 protected:
  // The scripts' directory comes first so that they are found; the system directories remain for
  // the commands the scripts call, such as sleep, head and tr.
  void SetUp() override { path_ = std::make_unique<ScopedEnv>("PATH", dir_ + ":/usr/bin:/bin"); }
  void Helper(const std::string& name, const std::string& body) {
    const std::string p = dir_ + "/orvane-credentials-" + name;
    // The stream is a temporary, closed at the end of this statement: a script still open for
    // writing may fail to execute.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
  }
  std::vector<std::string> Lines(const std::string& file) {
    // A file that does not exist reads as no lines, which is how a test notices that a script
    // never got as far as writing it.
    std::ifstream in(dir_ + "/" + file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Must stay above dir_, which is initialised from it.
  testsupport::TempDir tmp_{"ovpolicy-helper-"};
  const std::string dir_ = tmp_.Path();
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(HelperTest, AHangingHelperIsKilledWithItsGroupAndLeavesNoProcess) {
  // A limit that ends the helper before it wrote its pids (a loaded machine) leaves nothing to
  // look for: the run is then made again with a longer one.
  Helper("hang", "sleep 300 &\necho $$ $! > " + dir_ + "/pids\nwait\n");
  // Doubles from 300 ms up to 19200 ms, seven tries at most; the first one that yields pids
  // decides the test.
  for (auto limit = 300ms; limit <= 19200ms; limit *= 2) {
    std::error_code ec;
    std::filesystem::remove(dir_ + "/pids", ec);
    // New for each try, since the empty answer kept by the previous configuration would come back
    // without running the helper.
    CLIConfig cfg;
    cfg.CredentialsHelper = CredentialsHelper{"hang", {}};
    cfg.HelperLimits.Timeout = limit;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cfg.TokenForHost("h.example"), "");
    const auto took = std::chrono::steady_clock::now() - start;
    // Taking at least the limit shows that the timeout ended the run and not an early failure; the
    // bound below leaves five seconds for ending the group.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + 5s);
    const std::vector<std::string> lines = Lines("pids");
    if (lines.empty()) continue;
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream pids(lines[0]);
    pid_t shell = 0, sleeper = 0;
    pids >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    for (pid_t pid : {shell, sleeper}) {
      bool gone = false;
      for (const auto until = std::chrono::steady_clock::now() + 30s;
           !gone && std::chrono::steady_clock::now() < until;) {
        // Signal 0 delivers nothing and only asks whether the process exists. A killed process
        // stays visible until it is reaped, hence the repeated asking for up to 30 seconds.
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
        if (!gone) std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(gone) << "process " << pid << " is still there";
    }
    // The empty answer is kept: no second run.
    EXPECT_EQ(cfg.TokenForHost("h.example"), "");
    EXPECT_EQ(Lines("pids").size(), 1u);
    return;
  }
  FAIL() << "the helper never wrote its pids within its limit";
}

TEST_F(HelperTest, EightAskersForOneHostShareOneRun) {
  // Each run appends a line to "runs", so its length counts the runs; the sleep keeps the first
  // run going while the other threads arrive.
  Helper("slow", "echo run >> " + dir_ + "/runs\nsleep 0.3\necho '{\"token\": \"shared\"}'\n");
  CLIConfig cfg;
  cfg.CredentialsHelper = CredentialsHelper{"slow", {}};
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // A starting gate: each thread counts itself and spins until all eight are there, so that their
  // calls overlap.
  std::atomic<int> ready{0};
  for (int provider = 0; provider < 4; ++provider) {
    for (int release = 0; release < 2; ++release) {
      const int i = provider * 2 + release;
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        // Each thread writes a slot of its own, from 0 to 3 * 2 + 1 = 7, so the vector needs no
        // lock; it is read only after the joins.
        got[i] = cfg.TokenForHost("one.example");
      });
    }
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& t : got) EXPECT_EQ(t, "shared");
  EXPECT_EQ(Lines("runs").size(), 1u);
  // Another host runs the helper again, once.
  EXPECT_EQ(cfg.TokenForHost("two.example"), "shared");
  EXPECT_EQ(cfg.TokenForHost("two.example"), "shared");
  EXPECT_EQ(Lines("runs").size(), 2u);
}

TEST_F(HelperTest, OversizedOutputGivesNoToken) {
  // Prints well-formed JSON of slightly over 2000000 bytes, above the default bound of 1048576 and
  // below the 4194304 set later, so size alone decides.
  Helper("flood",
         "printf '{\"token\": \"x\", \"pad\": \"'\nhead -c 2000000 /dev/zero | tr '\\0' a\nprintf "
         "'\"}'\n");
  CLIConfig cfg;
  cfg.CredentialsHelper = CredentialsHelper{"flood", {}};
  EXPECT_EQ(cfg.TokenForHost("h.example"), "");
  cfg.HelperLimits.MaxOutput = 4u << 20;
  // Asks for another host, because the empty answer for the first one is kept and would hide the
  // larger bound.
  EXPECT_EQ(cfg.TokenForHost("h2.example"), "x") << "within a larger bound the same output is read";
}

}  // namespace
}  // namespace ovpolicy::internal::cliconfig
