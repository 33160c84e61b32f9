// Mode cli: runs the built program as a child process and compares its output, exit code and,
// with a home tree, the files it leaves behind; in a workspace case, against scripted servers,
// the requests it sent, the providers it started and the cache it left. No process the run
// started may outlive it. A case may send the program a signal once a file appears.
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/cli_text.h"
#include "casetest/ov/home_tree.h"
#include "casetest/ov/leftovers.h"
#include "casetest/ov/mode_workspace.h"
#include "casetest/ov/namespace_exec.h"
#include "casetest/ov/sanitizer_report.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/ov/terminal.h"
#include "http/client.h"
#include "http/testserver/fixture_ca.h"
#include "platform/platform.h"
#include "process/processtest/sanitizer_env.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ProgramPath() {
  if (const char* bin = std::getenv("OVPOLICY_BIN"); bin != nullptr && *bin != '\0') return bin;
  return OVPOLICY_BIN_DEFAULT;
}

std::string SelfPath() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// The user database of the namespace: the running user's entry names `home`, or is left out.
std::string PasswdFor(const std::string& home, bool withEntry) {
  const std::string uid = std::to_string(::getuid());
  std::string out;
  bool found = false;
  std::ifstream in("/etc/passwd");
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f(1);
    for (const char c : line) {
      if (c == ':') {
        f.emplace_back();
      } else {
        f.back().push_back(c);
      }
    }
    if (f.size() == 7 && f[2] == uid) {
      found = true;
      if (!withEntry) continue;
      f[5] = home;
      line = f[0];
      for (std::size_t i = 1; i < f.size(); ++i) line += ":" + f[i];
    }
    out += line + "\n";
  }
  if (!found && withEntry)
    out += "tester:x:" + uid + ":" + std::to_string(::getgid()) + "::" + home + ":/bin/sh\n";
  return out;
}

// The name-service configuration with the user database read from /etc/passwd only.
std::string NsswitchFilesOnly() {
  std::string out = "passwd: files\n";
  std::ifstream in("/etc/nsswitch.conf");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("passwd:", 0) != 0) out += line + "\n";
  }
  return out;
}

struct Spawned {
  int status = 0;
  bool hung = false;  // still running at the bound, then killed
  std::optional<std::string> error;
};

// How long one run of the program may take: a run still going then has hung (a working case
// ends within seconds), is killed and fails the case.
constexpr std::chrono::seconds kRunBound{60};

// Waits until `pid` has ended or `bound` has passed; says whether it ended. Without process
// descriptors (an old kernel) it waits without a bound.
bool WaitEnded(pid_t pid, std::chrono::milliseconds bound) {
  const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool ended = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pfd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0 || (rc < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
  }
  ::close(pfd);
  return ended;
}

// A signal sent to the program once a file exists (section "signal": "SIG when PATH"). The last
// part of PATH may hold "*" (fnmatch), for a file whose name is not known in advance.
struct SignalPlan {
  int sig = 0;
  std::string when;
};

// How long the run waits for the file, and then for the program's end, before it gives up, kills
// the program and fails the case.
constexpr std::chrono::seconds kSignalWait{20};

std::optional<std::string> ParseSignal(const std::string& line, SignalPlan& out) {
  static const std::map<std::string, int> kNames = {
      {"SIGINT", SIGINT},   {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},  {"SIGKILL", SIGKILL},
      {"SIGQUIT", SIGQUIT}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}};
  const std::size_t space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  auto it = kNames.find(name);
  if (it == kNames.end() || rest.rfind("when ", 0) != 0 || rest.size() <= 5) {
    return "signal: expected \"SIGINT|SIGTERM|SIGHUP|SIGQUIT|SIGUSR1|SIGUSR2|SIGKILL when "
           "PATH\", got \"" +
           line + "\"";
  }
  out.sig = it->second;
  out.when = rest.substr(5);
  return std::nullopt;
}

// Whether the file `pattern` names exists; "*" and "?" may appear in its last part.
bool Appeared(const std::string& pattern) {
  const fs::path p(pattern);
  const std::string last = p.filename().string();
  std::error_code ec;
  if (last.find_first_of("*?[") == std::string::npos) return fs::exists(p, ec);
  for (auto it = fs::directory_iterator(p.parent_path(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (::fnmatch(last.c_str(), it->path().filename().c_str(), 0) == 0) return true;
  }
  return false;
}

// Waits for the child `pid` to end; an error text when the wait fails.
std::optional<std::string> Reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  return std::nullopt;
}

// Waits for the child `pid` to end after sending the plan's signal once the file appears: two
// bounded polls, for the file and then for the end (the signal never goes after a fixed sleep).
std::optional<std::string> WaitFor(pid_t pid, const SignalPlan& plan, int& status) {
  const std::string bound = std::to_string(kSignalWait.count()) + " s";
  for (const bool signalled : {false, true}) {
    const auto giveUp = std::chrono::steady_clock::now() + kSignalWait;
    for (;;) {
      const pid_t got = ::waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        if (signalled) return std::nullopt;
        return "the program ended before " + plan.when + " appeared";
      }
      if (got < 0 && errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
      if (!signalled && Appeared(plan.when)) {
        ::kill(pid, plan.sig);
        break;
      }
      if (std::chrono::steady_clock::now() >= giveUp) {
        ::kill(pid, SIGKILL);
        (void)Reap(pid, status);
        if (signalled) return "the program did not end within " + bound + " of the signal";
        return plan.when + " did not appear within " + bound;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return std::nullopt;
}

// Where the program's standard output and standard error go: files, or terminals; standard
// error shares the standard output's open file (as 2>&1 gives it) when `errPath` is empty.
struct OutputTargets {
  std::string outPath, errPath;
  int outFd = -1, errFd = -1;  // terminals' slave sides when not -1
};

Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const OutputTargets& to, const std::string& cwd,
              const std::optional<SignalPlan>& plan, const std::function<void()>& started) {
  Spawned r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (to.outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, to.outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, to.errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, to.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (to.errPath.empty()) {
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 2, to.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
  }
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  started();
  if (rc != 0) {
    r.error = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  if (plan) {
    r.error = WaitFor(pid, *plan, r.status);
    return r;
  }
  if (!WaitEnded(pid, kRunBound)) {
    r.hung = true;
    ::kill(pid, SIGKILL);
  }
  r.error = Reap(pid, r.status);
  return r;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "";
}

// What a process that outlived the run is shown as.
std::string LeftoverText(const std::vector<ChildProcess>& left,
                         const std::vector<Placeholder>& placeholders) {
  std::string text = "processes outlived the run:";
  for (const ChildProcess& c : left)
    text += " [" + std::to_string(c.Pid) + " " + ExpectationLine(c.Command, placeholders) + "]";
  return text;
}

// How long a process that is already ending may take after the program has exited (the wait
// ends as soon as none is left; a loaded machine needs the room).
constexpr std::chrono::milliseconds kLeftoverGrace{3000};

ModeResult RunCli(const CaseFile& file) {
  ModeResult res;
  bool sortStdout = false, withEntry = true, tty = false, http2 = false, stdoutFull = false,
       asRoot = false, merged = false;
  if (auto err =
          ParseArgs(file, {Flag("sort-stdout", sortStdout), Set("no-home-entry", withEntry, false),
                           Flag("tty", tty), Flag("http2", http2), Flag("stdout-full", stdoutFull),
                           Flag("as-root", asRoot), Flag("merged", merged)})) {
    return ModeError(*err);
  }
  if (asRoot && ::geteuid() != 0) {
    res.Skip = "the case gives files to another user or shows uid 0: it needs root";
    return res;
  }
  if (tty && stdoutFull) return ModeError("tty and stdout-full exclude each other");
  if (merged && (tty || stdoutFull)) return ModeError("merged excludes tty and stdout-full");
  const Section* home = file.Find("home");
  const Section* exe = file.Find("exe");
  // A workspace case: its files, servers and configuration below @TMP@, the working directory.
  bool workspace = false;
  for (const char* name : {"files", "server", "config", "credentials", "requests", "connections",
                           "starts", "plugin-starts", "tree"}) {
    workspace = workspace || file.Find(name) != nullptr;
  }
  if (workspace && home != nullptr) {
    return ModeError(
        "a case uses either a \"home\" section or the workspace sections (files, server, config, "
        "credentials, requests, connections, starts, plugin-starts, tree), not both");
  }
  if (!workspace && (file.Find("stdout-text") != nullptr || file.Find("stderr-has") != nullptr ||
                     file.Find("stderr-text") != nullptr)) {
    return ModeError(
        "\"stdout-text\", \"stderr-has\" and \"stderr-text\" belong to workspace cases");
  }
  if (exe != nullptr && home == nullptr)
    return ModeError("section \"exe\" needs a \"home\" section");
  if (!withEntry && home == nullptr) return ModeError("no-home-entry needs a \"home\" section");
  if (home != nullptr && ::geteuid() != 0) {
    res.Skip = "a private mount namespace needs root";
    return res;
  }
  if (!BecomeSubreaper()) {
    return ModeError(std::string("cannot become the reaper of orphaned processes: ") +
                     std::strerror(errno));
  }

  TempDir dir;
  if (dir.Path().empty()) return ModeError("cannot make a temporary directory");
  const std::string root = fs::canonical(dir.Path()).string();
  const std::string tmp = root + "/tmp";
  const std::string homeDir = root + "/home";
  fs::create_directories(tmp);
  const std::string built = fs::absolute(ProgramPath()).string();
  std::string program = built;
  std::string exeRel;
  if (exe != nullptr) {
    const std::vector<std::string> lines = SectionLines(exe);
    exeRel = lines.empty() ? "" : lines[0];
    if (exeRel.empty() || exeRel[0] == '/' || exeRel.find("..") != std::string::npos) {
      return ModeError("exe: a relative path below the home");
    }
    program = (fs::path(homeDir) / exeRel).string();
  }
  std::vector<Placeholder> placeholders = {{program, "<EXE>"}};
  if (home != nullptr) {
    fs::create_directories(homeDir);
    placeholders.push_back({homeDir, "<HOME>"});
    if (auto err = MakeTree(homeDir, home->Content, placeholders))
      return ModeError("home: " + *err);
  }
  if (exe != nullptr) {
    std::error_code ec;
    fs::create_directories(fs::path(program).parent_path(), ec);
    fs::copy_file(built, program, fs::copy_options::overwrite_existing, ec);
    if (ec) return ModeError("exe: cannot copy the program: " + ec.message());
    fs::permissions(program, static_cast<fs::perms>(0755), ec);
  }

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TMPDIR=" + tmp};
  for (std::string& e : process::processtest::SanitizerEnv()) env.push_back(std::move(e));
  std::string cwd;
  std::optional<Servers> servers;
  const std::vector<Placeholder> exeOnly = placeholders;
  // Input texts: <EXE> (and <HOME>) put back, and in workspace cases the workspace's placeholders.
  auto expandIn = [&](const std::string& text) {
    const std::string own = ExpandPlaceholders(text, exeOnly);
    return workspace ? ExpandWorkspace(own, placeholders) : own;
  };
  if (workspace) {
    http::GlobalInit();
    servers.emplace(http2);
    servers->Start();
    for (const Placeholder& p : WorkspacePlaceholders(root, *servers)) placeholders.push_back(p);
    placeholders.push_back({std::string(platform::kPlatform), "@PLATFORM@"});
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/cache");
    if (const Section* files = file.Find("files")) {
      if (auto err = MakeFiles(root, expandIn(files->Content), exeOnly))
        return ModeError("files: " + *err);
    }
    if (const Section* script = file.Find("server")) {
      if (auto err = ScriptServers(SplitLines(expandIn(script->Content)), root, *servers)) {
        return ModeError("server: " + *err);
      }
    }
    if (const Section* config = file.Find("config")) {
      std::ofstream(root + "/orvane.rc", std::ios::binary) << expandIn(config->Content);
      env.push_back("OV_CLI_CONFIG_FILE=" + root + "/orvane.rc");
    }
    if (const Section* creds = file.Find("credentials")) {
      fs::create_directories(root + "/home/.orvane.d");
      std::ofstream(root + "/home/.orvane.d/credentials.ovrc.json", std::ios::binary)
          << expandIn(creds->Content);
    }
    env.push_back("HOME=" + root + "/home");
    env.push_back("XDG_CACHE_HOME=" + root + "/cache");
    env.push_back("SSL_CERT_FILE=" + http::testserver::FixtureCa::Get().CaFile);
    env.push_back("OVTEST_PROVIDER_LOG=" + root + "/starts.log");
    env.push_back("OVTEST_POLICY_PLUGIN_LOG=" + root + "/plugin-starts.log");
    cwd = root;
  }
  for (const std::string& line : SectionLines(file.Find("env"))) {
    if (line.find('=') == std::string::npos || line[0] == '=') {
      return ModeError("env: \"" + line + "\" is no NAME=VALUE line");
    }
    const std::string expanded = expandIn(line);
    const std::string name = expanded.substr(0, expanded.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
              env.end());
    env.push_back(expanded);
  }

  std::vector<std::string> argv;
  if (home != nullptr) {
    // The user database is our passwd file alone: no other source may name a real home.
    const std::string passwd = root + "/passwd", nsswitch = root + "/nsswitch.conf";
    std::ofstream(passwd) << PasswdFor(homeDir, withEntry);
    std::ofstream(nsswitch) << NsswitchFilesOnly();
    argv = {SelfPath(), kNamespaceExecFlag,   passwd, "/etc/passwd",
            nsswitch,   "/etc/nsswitch.conf", "--"};
  }
  argv.push_back(program);
  for (const std::string& a : SectionLines(file.Find("args"))) {
    argv.push_back(workspace ? expandIn(a) : a);
  }

  // With stdout-full every write to standard output fails with "no space left on device".
  // With merged both go to one file, in the order the program wrote them.
  OutputTargets to{stdoutFull ? "/dev/full" : root + "/stdout",
                   merged ? std::string() : root + "/stderr"};
  std::unique_ptr<TerminalCapture> outTerm, errTerm;
  if (tty) {
    std::string err;
    outTerm = TerminalCapture::Open(400, err);
    if (outTerm != nullptr) errTerm = TerminalCapture::Open(400, err);
    if (outTerm == nullptr || errTerm == nullptr) return ModeError("tty: " + err);
    to.outFd = outTerm->Slave();
    to.errFd = errTerm->Slave();
  }
  std::optional<SignalPlan> plan;
  if (const Section* sig = file.Find("signal")) {
    std::vector<std::string> lines;
    for (const std::string& line : SectionLines(sig)) {
      if (!line.empty()) lines.push_back(line);
    }
    plan.emplace();
    if (auto err = ParseSignal(lines.size() == 1 ? expandIn(lines[0]) : std::string(), *plan)) {
      return ModeError(lines.size() == 1 ? *err : "signal: one line \"SIG when PATH\"");
    }
  }
  const std::set<pid_t> before = ChildPids();
  const Spawned run = Spawn(argv, env, to, cwd, plan, [&] {
    if (tty) {
      outTerm->Start();
      errTerm->Start();
    }
  });
  // Every process the run started has ended with it; one still alive fails the case.
  const std::vector<ChildProcess> left = EndLeftovers(kLeftoverGrace, before);
  const std::string outBytes =
      tty ? outTerm->Finish() : (stdoutFull ? std::string() : ReadAll(to.outPath));
  const std::string err =
      tty ? errTerm->Finish() : (to.errPath.empty() ? std::string() : ReadAll(to.errPath));
  if (run.error) return ModeError(*run.error);
  if (run.hung) {
    return ModeError("the program was still running after " + std::to_string(kRunBound.count()) +
                     " s and was killed");
  }
  if (!left.empty()) return ModeError(LeftoverText(left, placeholders));
  // A sanitized build reports a fault and exits 1, an exit many cases expect for other reasons.
  if (std::optional<std::string> report = SanitizerReport(err)) {
    return ModeError("the program's sanitizer reported a fault: " + *report);
  }
  if (home != nullptr && WIFEXITED(run.status) && WEXITSTATUS(run.status) == kNamespaceFailedCode &&
      err.rfind(kNamespaceFailedPrefix, 0) == 0) {
    res.Skip = err.substr(0, err.find('\n'));
    return res;
  }
  if (workspace) {
    res.Outputs.emplace_back("exit", std::vector<std::string>{ExitText(run.status)});
    res.Outputs.emplace_back("stdout-text", ExpectationLines(StripSgr(outBytes), placeholders));
    if (const Section* has = file.Find("stderr-has")) {
      std::vector<std::string> raw = SectionLines(has), expanded;
      for (const std::string& line : raw) expanded.push_back(expandIn(line));
      std::vector<std::string> found = SnippetsInOrder(err, expanded);
      const bool all = std::none_of(found.begin(), found.end(), [](const std::string& l) {
        return l.rfind("not found in order: ", 0) == 0;
      });
      res.Outputs.emplace_back("stderr-has", all ? raw : found);
    }
    if (file.Find("stderr-text") != nullptr)
      res.Outputs.emplace_back(
          "stderr-text", ExpectationLines(HideConnectTimes(NormaliseLogLines(err)), placeholders));
    if (file.Find("requests") != nullptr) {
      std::vector<std::string> requests = RequestLines(*servers);
      for (std::string& line : requests) line = ExpectationLine(line, placeholders);
      res.Outputs.emplace_back("requests", std::move(requests));
    }
    if (file.Find("connections") != nullptr)
      res.Outputs.emplace_back("connections", ConnectionLines(*servers));
    if (file.Find("starts") != nullptr) {
      const std::string log = ReadAll(root + "/starts.log");
      res.Outputs.emplace_back(
          "starts",
          std::vector<std::string>{std::to_string(std::count(log.begin(), log.end(), '\n'))});
    }
    if (file.Find("plugin-starts") != nullptr) {
      // One line per plugin executable: its file name and how often it was started.
      std::map<std::string, int> counts;
      for (const std::string& line : SplitLines(ReadAll(root + "/plugin-starts.log"))) {
        if (line.starts_with("start ")) ++counts[line.substr(6)];
      }
      std::vector<std::string> lines;
      for (const auto& [name, n] : counts) lines.push_back(name + " " + std::to_string(n));
      res.Outputs.emplace_back("plugin-starts", std::move(lines));
    }
    if (file.Find("tree") != nullptr) {
      std::vector<std::string> tree = TreeLines(root + "/cache");
      for (std::string& line : tree) line = ExpectationLine(line, placeholders);
      res.Outputs.emplace_back("tree", std::move(tree));
    }
    return res;
  }
  std::vector<std::string> out = ExpectationLines(outBytes, placeholders);
  if (sortStdout) std::sort(out.begin(), out.end());
  res.Outputs.emplace_back("stdout", std::move(out));
  res.Outputs.emplace_back("stderr", ExpectationLines(err, placeholders));
  res.Outputs.emplace_back("exit", std::vector<std::string>{ExitText(run.status)});
  if (home != nullptr) {
    std::vector<std::string> skip;
    if (!exeRel.empty()) skip.push_back(fs::path(exeRel).lexically_normal().generic_string());
    res.Outputs.emplace_back("home-after", ListTree(homeDir, skip, placeholders));
  }
  return res;
}

const ModeTable kModes{
    {Mode{"cli",
          "runs the program with the args (and env, home tree, exe copy, or a workspace of files, "
          "servers and configuration; a signal once a file appears); args: [sort-stdout] "
          "[no-home-entry] [tty] [http2] [stdout-full] [merged] (standard error into the "
          "standard output's file)",
          {"args"},
          {"env", "home", "exe", "files", "server", "config", "credentials", "signal"},
          {"exit"},
          RunCli,
          {"stdout", "stderr", "home-after", "stdout-text", "stderr-has", "stderr-text", "requests",
           "connections", "starts", "plugin-starts", "tree"}}}};

}  // namespace
}  // namespace ovpolicy::casetest
