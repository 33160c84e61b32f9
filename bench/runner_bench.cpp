// Launch to handshake line through the command runner: ovtestplugin (a certificate made, a gRPC
// server with mutual TLS listening) beside a shell script printing a fixed line, timed
// alternately in wall-clock milliseconds, medians and their ratio.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugrine/cert.h"
#include "plugrine/internal/cmdrunner/cmd_runner.h"
#include "plugrine/runner/read_all.h"

namespace {

using ovpolicy::plugrine::cmdrunner::CmdRunner;
using ovpolicy::plugrine::cmdrunner::Command;

// Starts `cmd`, reads its first line, kills and reaps it; the milliseconds to the line.
double MillisToLine(const Command& cmd) {
  CmdRunner r(nullptr, cmd);
  const auto start = std::chrono::steady_clock::now();
  if (r.Start()) return -1;
  char c = 0;
  while (c != '\n') {
    auto got = r.Stdout().Read(&c, 1);
    if (!got.ok() || got.value() == 0) break;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  r.Kill();
  std::thread out([&] { ovpolicy::plugrine::runner::ReadAll(r.Stdout()); });
  std::thread err([&] { ovpolicy::plugrine::runner::ReadAll(r.Stderr()); });
  r.Wait();
  out.join();
  err.join();
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_LaunchToLine(benchmark::State& state) {
  char dir[] = "/tmp/ovpolicy-runner-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return;
  const std::string script = std::string(dir) + "/line";
  std::ofstream(script) << "#!/bin/sh\necho '1|1|tcp|127.0.0.1:1234|grpc'\nexec sleep 10\n";
  ::chmod(script.c_str(), 0755);
  auto host = ovpolicy::plugrine::GenerateCert();
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "OVTESTPLUGIN_COOKIE=0123456789AB",
                                        "PLUGIN_PROTOCOL_VERSIONS=1",
                                        "PLUGIN_CLIENT_CERT=" + host.value().CertPem};
  std::vector<double> plugin, shell;
  for (auto _ : state) {
    plugin.push_back(MillisToLine(Command{OVTESTPLUGIN, {}, env}));
    shell.push_back(MillisToLine(Command{script, {}, env}));
  }
  const double p = Median(plugin), s = Median(shell);
  state.counters["ovtestplugin_ms"] = p;
  state.counters["script_ms"] = s;
  state.counters["ratio"] = p / s;
  ::unlink(script.c_str());
  ::rmdir(dir);
}

BENCHMARK(BM_LaunchToLine)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
