// Spawning a program for whole-process benchmarks: no shell, output discarded, wall-clock time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace ovpolicy::bench {

/// Runs `args` (the program's path first) with exactly `env`, standard output and error sent to
/// /dev/null, and returns the wall-clock milliseconds until it ended, or -1 when it could not
/// start. `exitCode`, when given, receives the exit status (-1 when it did not exit normally).
inline double SpawnMillis(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int* exitCode = nullptr) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace ovpolicy::bench
