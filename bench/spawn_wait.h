// Runs a program the way the whole-process benchmarks do: no shell, standard output and
// standard error to /dev/null, waited for.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovpolicy::bench {

/// What one run took: wall-clock and CPU milliseconds (user and system, the waited-for children
/// included), the peak resident set in KiB as the kernel reports it (never below the peak of
/// the calling program, which it carries over the start), and its wait status; `wallMs` is -1
/// when the program could not be started.
struct SpawnTimes {
  double wallMs = -1;
  double cpuMs = 0;
  double sysMs = 0;  // the system part of cpuMs
  long maxRssKiB = 0;
  int status = 0;
};

/// Starts `args[0]` with `args` and exactly `env`, and waits for it.
inline SpawnTimes SpawnAndWait(const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  SpawnTimes out;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return out;
  rusage usage{};
  ::wait4(pid, &out.status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  out.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  out.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  out.sysMs = ms(usage.ru_stime);
  out.maxRssKiB = usage.ru_maxrss;
  return out;
}

}  // namespace ovpolicy::bench
