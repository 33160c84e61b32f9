// Mode cli: runs the built program as a child process and compares its output, exit code and,
// with a home tree, the files it leaves behind; in a workspace case, against scripted servers,
// the requests it sent, the providers it started and the cache it left. No process the run
// started may outlive it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "casetest/mode.h"
#include "casetest/ov/cli_text.h"
#include "casetest/ov/home_tree.h"
#include "casetest/ov/leftovers.h"
#include "casetest/ov/mode_workspace.h"
#include "casetest/ov/namespace_exec.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/ov/terminal.h"
#include "casetest/output_text.h"
#include "http/client.h"
#include "http/testserver/fixture_ca.h"
#include "platform/platform.h"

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
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = line.find(':', start);
      f.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    if (f.size() == 7 && f[2] == uid) {
      found = true;
      if (!withEntry) continue;
      f[5] = home;
      line = f[0] + ":" + f[1] + ":" + f[2] + ":" + f[3] + ":" + f[4] + ":" + f[5] + ":" + f[6];
    }
    out += line + "\n";
  }
  if (!found && withEntry) out += "tester:x:" + uid + ":" + std::to_string(::getgid()) + "::" + home + ":/bin/sh\n";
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
  std::optional<std::string> error;
};

// Where the program's standard output and standard error go: files, or terminals.
struct OutputTargets {
  std::string outPath, errPath;
  int outFd = -1, errFd = -1;  // terminals' slave sides when not -1
};

Spawned Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const OutputTargets& to, const std::string& cwd, const std::function<void()>& started) {
  Spawned r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (to.outFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, to.outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, to.errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, to.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, to.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  while (::waitpid(pid, &r.status, 0) < 0) {
    if (errno != EINTR) {
      r.error = std::string("waitpid: ") + std::strerror(errno);
      return r;
    }
  }
  return r;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "";
}

// What a process that outlived the run is shown as.
std::string LeftoverText(const std::vector<ChildProcess>& left, const std::vector<Placeholder>& placeholders) {
  std::string text = "processes outlived the run:";
  for (const ChildProcess& c : left) text += " [" + std::to_string(c.pid) + " " + ExpectationLine(c.command, placeholders) + "]";
  return text;
}

// How long a process that is already ending may take after the program has exited (the wait
// ends as soon as none is left; a loaded machine needs the room).
constexpr std::chrono::milliseconds kLeftoverGrace{3000};

ModeResult RunCli(const CaseFile& file) {
  ModeResult res;
  bool sortStdout = false, withEntry = true, tty = false;
  for (const std::string& a : file.args) {
    if (a == "sort-stdout") {
      sortStdout = true;
    } else if (a == "no-home-entry") {
      withEntry = false;
    } else if (a == "tty") {
      tty = true;
    } else {
      res.error = "mode \"cli\" takes the arguments sort-stdout, no-home-entry and tty, not \"" + a + "\"";
      return res;
    }
  }
  const Section* home = file.Find("home");
  const Section* exe = file.Find("exe");
  // A workspace case: its files, servers and configuration below @TMP@, the working directory.
  bool workspace = false;
  for (const char* name : {"files", "server", "config", "credentials", "requests", "starts", "plugin-starts", "tree"}) {
    workspace = workspace || file.Find(name) != nullptr;
  }
  if (workspace && home != nullptr) {
    res.error = "a case uses either a \"home\" section or the workspace sections (files, server, config, "
                "credentials, requests, starts, plugin-starts, tree), not both";
    return res;
  }
  if (!workspace && (file.Find("stdout-text") != nullptr || file.Find("stderr-has") != nullptr)) {
    res.error = "\"stdout-text\" and \"stderr-has\" belong to workspace cases";
    return res;
  }
  if (exe != nullptr && home == nullptr) {
    res.error = "section \"exe\" needs a \"home\" section";
    return res;
  }
  if (!withEntry && home == nullptr) {
    res.error = "no-home-entry needs a \"home\" section";
    return res;
  }
  if (home != nullptr && ::geteuid() != 0) {
    res.skip = "a private mount namespace needs root";
    return res;
  }
  if (!BecomeSubreaper()) {
    res.error = std::string("cannot become the reaper of orphaned processes: ") + std::strerror(errno);
    return res;
  }

  TempDir dir;
  if (dir.path().empty()) {
    res.error = "cannot make a temporary directory";
    return res;
  }
  const std::string root = fs::canonical(dir.path()).string();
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
      res.error = "exe: a relative path below the home";
      return res;
    }
    program = (fs::path(homeDir) / exeRel).string();
  }
  std::vector<Placeholder> placeholders = {{program, "<EXE>"}};
  if (home != nullptr) {
    fs::create_directories(homeDir);
    placeholders.push_back({homeDir, "<HOME>"});
    if (auto err = MakeTree(homeDir, home->content, placeholders)) {
      res.error = "home: " + *err;
      return res;
    }
  }
  if (exe != nullptr) {
    std::error_code ec;
    fs::create_directories(fs::path(program).parent_path(), ec);
    fs::copy_file(built, program, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      res.error = "exe: cannot copy the program: " + ec.message();
      return res;
    }
    fs::permissions(program, static_cast<fs::perms>(0755), ec);
  }

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "TMPDIR=" + tmp};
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
    servers.emplace();
    servers->Start();
    for (const Placeholder& p : WorkspacePlaceholders(root, *servers)) placeholders.push_back(p);
    placeholders.push_back({std::string(platform::kPlatform), "@PLATFORM@"});
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/cache");
    if (const Section* files = file.Find("files")) {
      if (auto err = MakeFiles(root, expandIn(files->content), exeOnly)) {
        res.error = "files: " + *err;
        return res;
      }
    }
    if (const Section* script = file.Find("server")) {
      if (auto err = ScriptServers(SplitLines(expandIn(script->content)), root, *servers)) {
        res.error = "server: " + *err;
        return res;
      }
    }
    if (const Section* config = file.Find("config")) {
      std::ofstream(root + "/orvane.rc", std::ios::binary) << expandIn(config->content);
      env.push_back("OV_CLI_CONFIG_FILE=" + root + "/orvane.rc");
    }
    if (const Section* creds = file.Find("credentials")) {
      fs::create_directories(root + "/home/.orvane.d");
      std::ofstream(root + "/home/.orvane.d/credentials.ovrc.json", std::ios::binary) << expandIn(creds->content);
    }
    env.push_back("HOME=" + root + "/home");
    env.push_back("XDG_CACHE_HOME=" + root + "/cache");
    env.push_back("SSL_CERT_FILE=" + http::testserver::FixtureCa::Get().caFile);
    env.push_back("OVTEST_PROVIDER_LOG=" + root + "/starts.log");
    env.push_back("OVTEST_POLICY_PLUGIN_LOG=" + root + "/plugin-starts.log");
    cwd = root;
  }
  for (const std::string& line : SectionLines(file.Find("env"))) {
    if (line.find('=') == std::string::npos || line[0] == '=') {
      res.error = "env: \"" + line + "\" is no NAME=VALUE line";
      return res;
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
    argv = {SelfPath(), kNamespaceExecFlag, passwd, "/etc/passwd", nsswitch, "/etc/nsswitch.conf", "--"};
  }
  argv.push_back(program);
  for (const std::string& a : SectionLines(file.Find("args"))) {
    argv.push_back(workspace ? expandIn(a) : a);
  }

  OutputTargets to{root + "/stdout", root + "/stderr"};
  std::unique_ptr<TerminalCapture> outTerm, errTerm;
  if (tty) {
    std::string err;
    outTerm = TerminalCapture::Open(400, err);
    if (outTerm != nullptr) errTerm = TerminalCapture::Open(400, err);
    if (outTerm == nullptr || errTerm == nullptr) {
      res.error = "tty: " + err;
      return res;
    }
    to.outFd = outTerm->slave();
    to.errFd = errTerm->slave();
  }
  const std::set<pid_t> before = ChildPids();
  const Spawned run = Spawn(argv, env, to, cwd, [&] {
    if (tty) {
      outTerm->Start();
      errTerm->Start();
    }
  });
  // Every process the run started has ended with it; one still alive fails the case.
  const std::vector<ChildProcess> left = EndLeftovers(kLeftoverGrace, before);
  const std::string outBytes = tty ? outTerm->Finish() : ReadAll(to.outPath);
  const std::string err = tty ? errTerm->Finish() : ReadAll(to.errPath);
  if (run.error) {
    res.error = *run.error;
    return res;
  }
  if (!left.empty()) {
    res.error = LeftoverText(left, placeholders);
    return res;
  }
  if (home != nullptr && WIFEXITED(run.status) && WEXITSTATUS(run.status) == kNamespaceFailedCode &&
      err.rfind(kNamespaceFailedPrefix, 0) == 0) {
    res.skip = err.substr(0, err.find('\n'));
    return res;
  }
  if (workspace) {
    res.outputs.emplace_back("exit", std::vector<std::string>{ExitText(run.status)});
    res.outputs.emplace_back("stdout-text", ExpectationLines(StripSgr(outBytes), placeholders));
    if (const Section* has = file.Find("stderr-has")) {
      std::vector<std::string> raw = SectionLines(has), expanded;
      for (const std::string& line : raw) expanded.push_back(expandIn(line));
      std::vector<std::string> found = SnippetsInOrder(err, expanded);
      const bool all = std::none_of(found.begin(), found.end(), [](const std::string& l) {
        return l.rfind("not found in order: ", 0) == 0;
      });
      res.outputs.emplace_back("stderr-has", all ? raw : found);
    }
    if (file.Find("requests") != nullptr) {
      std::vector<std::string> requests = RequestLines(*servers);
      for (std::string& line : requests) line = ExpectationLine(line, placeholders);
      res.outputs.emplace_back("requests", std::move(requests));
    }
    if (file.Find("starts") != nullptr) {
      const std::string log = ReadAll(root + "/starts.log");
      res.outputs.emplace_back("starts", std::vector<std::string>{std::to_string(std::count(log.begin(), log.end(), '\n'))});
    }
    if (file.Find("plugin-starts") != nullptr) {
      // One line per plugin executable: its file name and how often it was started.
      std::map<std::string, int> counts;
      for (const std::string& line : SplitLines(ReadAll(root + "/plugin-starts.log"))) {
        if (line.starts_with("start ")) ++counts[line.substr(6)];
      }
      std::vector<std::string> lines;
      for (const auto& [name, n] : counts) lines.push_back(name + " " + std::to_string(n));
      res.outputs.emplace_back("plugin-starts", std::move(lines));
    }
    if (file.Find("tree") != nullptr) {
      std::vector<std::string> tree = TreeLines(root + "/cache");
      for (std::string& line : tree) line = ExpectationLine(line, placeholders);
      res.outputs.emplace_back("tree", std::move(tree));
    }
    return res;
  }
  std::vector<std::string> out = ExpectationLines(outBytes, placeholders);
  if (sortStdout) std::sort(out.begin(), out.end());
  res.outputs.emplace_back("stdout", std::move(out));
  res.outputs.emplace_back("stderr", ExpectationLines(err, placeholders));
  res.outputs.emplace_back("exit", std::vector<std::string>{ExitText(run.status)});
  if (home != nullptr) {
    std::vector<std::string> skip;
    if (!exeRel.empty()) skip.push_back(fs::path(exeRel).lexically_normal().generic_string());
    res.outputs.emplace_back("home-after", ListTree(homeDir, skip, placeholders));
  }
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "cli",
    "runs the program with the args (and env, home tree, exe copy, or a workspace of files, "
    "servers and configuration); args: [sort-stdout] [no-home-entry] [tty]",
    {"args"},
    {"env", "home", "exe", "files", "server", "config", "credentials"},
    {"exit"},
    RunCli,
    {"stdout", "stderr", "home-after", "stdout-text", "stderr-has", "requests", "starts", "plugin-starts",
     "tree"}}};

}  // namespace
}  // namespace ovpolicy::casetest
