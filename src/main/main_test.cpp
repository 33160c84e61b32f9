// The program as a process: what the case files cannot arrange.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/out_of_memory.h"
#include "platform/sanitizers.h"
#include "process/processtest/sanitizer_env.h"
#include "process/run.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the program with `arg` and standard output and error on pipes whose readers are gone.
int RunWithClosedOutputs(const char* arg) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return -1;
  ::close(out[0]);
  ::close(err[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // The child starts with SIGPIPE at its default action, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(OVPOLICY_BIN), const_cast<char*>(arg), nullptr};
  char* envp[] = {nullptr};
  pid_t pid;
  const int rc = ::posix_spawn(&pid, OVPOLICY_BIN, &fa, &attr, argv, envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(Program, ClosedOutputsDoNotEndTheProcessOrChangeTheExitCode) {
  EXPECT_EQ(RunWithClosedOutputs("version"), 0);   // standard output gone
  EXPECT_EQ(RunWithClosedOutputs("nosuch"), 127);  // help on a standard error that is gone
  EXPECT_EQ(RunWithClosedOutputs("--help"), 0);
}

// Runs `program` with `args` and the environment `env`; both outputs captured.
ovpolicy::process::RunResult RunProgram(const std::string& program, std::vector<std::string> args,
                                        std::vector<std::string> env = {}) {
  ovpolicy::process::SpawnOptions o;
  o.Path = program;
  o.Args = std::move(args);
  o.Env = std::move(env);
  for (std::string& e : ovpolicy::process::processtest::SanitizerEnv())
    o.Env.push_back(std::move(e));
  ovpolicy::process::RunLimits limits;
  limits.Timeout = std::chrono::seconds(60);
  limits.KeepStderr = true;
  auto r = ovpolicy::process::Run(std::move(o), limits);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? r.value() : ovpolicy::process::RunResult{};
}

int ExitCode(const ovpolicy::process::RunResult& r) {
  return WIFEXITED(r.Status) ? WEXITSTATUS(r.Status) : 1000 + WTERMSIG(r.Status);
}

// A copy of the program in a directory of its own, with nothing of the build beside it.
class ProgramAlone : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(policies_);
    fs::copy_file(OVPOLICY_BIN, program_);
  }

  ovpolicy::testsupport::TempDir dir_;
  const std::string program_ = dir_.Path() + "/ovpolicy";
  const std::string policies_ = dir_.Path() + "/policies";
};

TEST_F(ProgramAlone, EveryCommandRunsFromTheOneFile) {
  const auto version = RunProgram(program_, {"version"});
  EXPECT_EQ(ExitCode(version), 0);
  EXPECT_EQ(version.Out, "0.3.0\n");
  EXPECT_EQ(version.Err, "");

  const auto help = RunProgram(program_, {"--help"});
  EXPECT_EQ(ExitCode(help), 0);
  EXPECT_NE(help.Out.find("    validate    Validate Orvane policies configuration files.\n"),
            std::string::npos)
      << help.Out;
  EXPECT_EQ(help.Err, "");

  const auto complete = RunProgram(program_, {}, {"COMP_LINE=ovpolicy va"});
  EXPECT_EQ(ExitCode(complete), 0);
  EXPECT_EQ(complete.Out, "validate\n");

  const auto validate = RunProgram(program_, {"validate", "--policies=" + policies_});
  EXPECT_EQ(ExitCode(validate), 0) << validate.Err;
  // The line is wrapped to 78 columns: a long temporary directory puts the path on a line of
  // its own.
  std::string joined = validate.Out;
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  EXPECT_NE(joined.find("No policies found within " + policies_), std::string::npos)
      << validate.Out;

  const auto badFlag = RunProgram(program_, {"test", "--no-such-flag"});
  EXPECT_EQ(ExitCode(badFlag), 1);
  // The flag set's usage, then the box; the program runs in this process's directory.
  EXPECT_EQ(badFlag.Err,
            "flag provided but not defined: -no-such-flag\n"
            "Usage of test:\n"
            "  -evaluation-stage\n"
            "    \tOptional policy evaluation stage to validate for.\n"
            "  -input\n"
            "    \tinput\n"
            "  -input-file\n"
            "    \tinput file\n"
            "  -policies\n"
            "    \tPath to the directory containing Orvane Policy files. (default \"" +
                std::filesystem::current_path().string() +
                "\")\n"
                "  -tests\n"
                "    \tPath to the directory containing Orvane Policy tests.\n"
                "\x1b[31m\u2577\x1b[0m\n"
                "\x1b[31m\u2502\x1b[0m \x1b[31m\x1b[1mError: \x1b[0m\x1b[1mFailed to parse "
                "flags\x1b[0m\n"
                "\x1b[31m\u2502\x1b[0m\n"
                "\x1b[31m\u2502\x1b[0m flag provided but not defined: -no-such-flag\n"
                "\x1b[31m\u2575\x1b[0m\n");
}

#ifdef OVPOLICY_STATIC_PROGRAM
TEST_F(ProgramAlone, StartsWithTheCLibraryAlone) {
  // The loader's own trace names every shared object it initialises: the C library's parts and
  // the allocator only, also for a run that reads a (here empty) policy directory. libcurl, libzip
  // and librnp wait until a request, an archive or a signature needs them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"validate", "--policies=" + policies_}}) {
    const auto r = RunProgram(program_, args, {"LD_DEBUG=libs"});
    EXPECT_EQ(ExitCode(r), 0) << args[0];
    std::vector<std::string> loaded;
    for (std::size_t at = 0; (at = r.Err.find("calling init: ", at)) != std::string::npos;) {
      at += std::string_view("calling init: ").size();
      const std::size_t end = r.Err.find('\n', at);
      loaded.push_back(fs::path(r.Err.substr(at, end - at)).filename().string());
    }
    EXPECT_FALSE(loaded.empty()) << r.Err;  // the trace was read
    for (const std::string& name : loaded) {
      EXPECT_TRUE(name.starts_with("libc.so") || name.starts_with("libm.so") ||
                  name.starts_with("ld-linux") || name.starts_with("libmimalloc.so"))
          << args[0] << " loads " << name;
    }
  }
}
#endif

// Runs `validate` in `dir` with the data segment limited to `dataBytes`; returns the exit code
// and sets `err` to standard error.
int ValidateWithDataLimit(const std::string& dir, rlim_t dataBytes, std::string& err) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit lim{dataBytes, dataBytes};
    const int null = ::open("/dev/null", O_RDWR);
    if (::setrlimit(RLIMIT_DATA, &lim) != 0 || ::chdir(dir.c_str()) != 0 || null < 0 ||
        ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(pipeFds[1], 2) < 0) {
      ::_exit(126);
    }
    char* argv[] = {const_cast<char*>(OVPOLICY_BIN), const_cast<char*>("validate"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(OVPOLICY_BIN, argv, envp);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) err.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(Program, RunningOutOfMemoryEndsWithOneLineAndExitCodeOne) {
  if (ovpolicy::platform::kThreadSanitizer) {
    GTEST_SKIP() << "the thread sanitizer maps terabytes of shadow memory at start, which no "
                    "data limit small enough for this test allows";
  }
  if (ovpolicy::platform::kAddressSanitizer) {
    // Its runtime maps the shadow memory at start, far beyond any data limit a test can set, and
    // ends a failed allocation with its own report: no bad_alloc ever reaches the program.
    GTEST_SKIP() << "the address sanitizer owns the process's memory limits";
  }
  ovpolicy::testsupport::TempDir dir;
  // A policy file within the files' bound, but more than the process may hold (holes only).
  const std::string big = dir.Path() + "/big.policy.vyr";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);
  ::close(fd);
  std::string err;
  EXPECT_EQ(ValidateWithDataLimit(dir.Path(), rlim_t{160} << 20, err), 1);
  EXPECT_EQ(err, ovpolicy::main::kOutOfMemoryLine);
}

TEST(OutOfMemoryDeathTest, ABadAllocOutOfAnyThreadEndsWithTheLine) {
  EXPECT_EXIT(
      {
        ovpolicy::main::InstallOutOfMemoryExit();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      ::testing::ExitedWithCode(1), "^Error: out of memory\n$");
}

TEST(OutOfMemoryDeathTest, OtherExceptionsStillAbort) {
  EXPECT_DEATH(
      {
        ovpolicy::main::InstallOutOfMemoryExit();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "boom");
}

}  // namespace
