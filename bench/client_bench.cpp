// The plugin client: NewClient + Start to a parsed handshake line, ovtestplugin (automatic
// mutual TLS: a host certificate, the plugin's own, a gRPC server) beside a shell script printing
// a fixed line, timed alternately, medians in milliseconds and their ratio; and the
// standard-error relay's throughput of plain lines into a discarding logger.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "plugrine/relay.h"
#include "plugrine/string_reader.h"

namespace {

using namespace ovpolicy;

// Builds a client, starts it to a parsed line; the milliseconds (the client ends the process).
double MillisToHandshake(std::shared_ptr<plugrine::ClientConfig> config) {
  const auto start = std::chrono::steady_clock::now();
  auto client = plugrine::NewClient(std::move(config));
  auto addr = client->Start();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return addr.ok() ? ms : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_StartToHandshake(benchmark::State& state) {
  char dir[] = "/tmp/ovpolicy-client-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return;
  const std::string script = std::string(dir) + "/line";
  std::ofstream(script) << "#!/bin/sh\necho '1|1|tcp|127.0.0.1:1234|grpc'\nexec sleep 10\n";
  ::chmod(script.c_str(), 0755);
  auto config = [](const std::string& path) {
    auto c = plugrine::PolicyPluginConfig(path, vyrlog::DiscardOutput(), vyrlog::NullLogger());
    c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
    c->Handshake.MagicCookieValue = "0123456789AB";
    return c;
  };
  std::vector<double> plugin, shell;
  for (auto _ : state) {
    plugin.push_back(MillisToHandshake(config(OVTESTPLUGIN)));
    shell.push_back(MillisToHandshake(config(script)));
  }
  const double p = Median(plugin), s = Median(shell);
  state.counters["ovtestplugin_ms"] = p;
  state.counters["script_ms"] = s;
  state.counters["ratio"] = p / s;
  ::unlink(script.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_StartToHandshake)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_RelayPlainLines(benchmark::State& state) {
  std::string input;
  for (int i = 0; input.size() < (8 << 20); ++i) {
    input += "[DEBUG] plugin: some message number " + std::to_string(i) + " with a few words\n";
  }
  vyrlog::LoggerOptions opts;
  opts.Level = vyrlog::Level::Trace;
  opts.Output = vyrlog::DiscardOutput();
  auto logger = vyrlog::New(opts);
  auto discard = vyrlog::DiscardOutput();
  for (auto _ : state) {
    plugrine::StringReader in(input, 65536);
    plugrine::LogStderr(logger, "/x/plug", in, *discard);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RelayPlainLines)->Unit(benchmark::kMillisecond);

}  // namespace
