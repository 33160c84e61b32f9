// The stream multiplexer over a Unix socketpair with the default configuration: throughput of
// one and of 64 streams, open to first byte, a ping round trip, a small request and its answer
// over an open stream, and the processor time of an idle pair.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "skeinet/session.h"
#include "skeinet/stream.h"

namespace ovpolicy::skeinet {
namespace {

double CpuMicros(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}
// Processor time of the whole process (both sessions' threads and the caller), in µs.
double ProcessCpuMicros() { return CpuMicros(CLOCK_PROCESS_CPUTIME_ID); }

struct Pair {
  std::shared_ptr<Session> client;
  std::shared_ptr<Session> server;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    auto cc = DefaultConfig();
    cc->EnableKeepAlive = false;
    auto sc = DefaultConfig();
    sc->EnableKeepAlive = false;
    client = Session::Client(std::make_unique<FdConn>(fds[0]), cc).value();
    server = Session::NewSession(sc, std::make_unique<FdConn>(fds[1]), false);
  }
};

void Drain(const std::shared_ptr<Stream>& s) {
  std::vector<uint8_t> buf(256 << 10);
  while (!s->Read(buf).Err) {}
}

// Bytes per second through `streams` streams written at once, 8 MiB each.
void Throughput(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const size_t perStream = 8u << 20;
  Pair p;
  std::vector<uint8_t> chunk(1 << 20, 'x');
  for (auto _ : state) {
    std::vector<std::thread> threads;
    std::thread acceptor([&] {
      std::vector<std::thread> readers;
      for (int i = 0; i < streams; ++i) {
        auto s = p.server->AcceptStream().value();
        readers.emplace_back([s] { Drain(s); });
      }
      for (auto& t : readers) t.join();
    });
    for (int i = 0; i < streams; ++i) {
      threads.emplace_back([&] {
        auto s = p.client->OpenStream().value();
        for (size_t done = 0; done < perStream; done += chunk.size()) s->Write(chunk);
        s->Close();
      });
    }
    for (auto& t : threads) t.join();
    acceptor.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * streams *
                          static_cast<int64_t>(perStream));
}
BENCHMARK(Throughput)->Arg(1)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// From OpenStream to the first byte read on the other side.
void OpenToFirstByte(benchmark::State& state) {
  Pair p;
  const std::vector<uint8_t> one = {'!'};
  std::vector<uint8_t> buf(16);
  for (auto _ : state) {
    auto c = p.client->OpenStream().value();
    c->Write(one);
    auto s = p.server->AcceptStream().value();
    s->Read(buf);
    state.PauseTiming();
    c->Close();
    s->Close();
    state.ResumeTiming();
  }
}
BENCHMARK(OpenToFirstByte)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One ping and its reply; `proc_cpu_us` is the processor time of every thread per round trip.
void PingRoundTrip(benchmark::State& state) {
  Pair p;
  const double cpu0 = ProcessCpuMicros();
  for (auto _ : state) benchmark::DoNotOptimize(p.client->Ping().ok());
  state.counters["proc_cpu_us"] =
      benchmark::Counter((ProcessCpuMicros() - cpu0) / static_cast<double>(state.iterations()));
}
BENCHMARK(PingRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A small request and its answer over an open stream, as a remote call makes them: 64 bytes
// written, echoed by a thread on the other side, read back. `proc_cpu_us` as for PingRoundTrip.
void StreamRoundTrip(benchmark::State& state) {
  Pair p;
  auto c = p.client->OpenStream().value();
  auto s = p.server->AcceptStream().value();
  std::thread echo([s] {
    std::vector<uint8_t> buf(64);
    for (;;) {
      IoResult r = s->Read(buf);
      if (r.Err || s->Write(std::span<const uint8_t>(buf).first(r.N)).Err) return;
    }
  });
  const std::vector<uint8_t> request(64, 'q');
  std::vector<uint8_t> answer(64);
  const double cpu0 = ProcessCpuMicros();
  for (auto _ : state) {
    c->Write(request);
    for (size_t got = 0; got < answer.size();) {
      IoResult r = c->Read(std::span<uint8_t>(answer).subspan(got));
      if (r.Err) {
        state.SkipWithError("stream failed");
        break;
      }
      got += r.N;
    }
  }
  state.counters["proc_cpu_us"] =
      benchmark::Counter((ProcessCpuMicros() - cpu0) / static_cast<double>(state.iterations()));
  c->Close();
  p.server->Close();
  echo.join();
}
BENCHMARK(StreamRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Time the scheduler ran every thread of this process but the calling one, in µs (from
// /proc/self/task/*/schedstat; the processor clocks of this machine also count sleeps).
double OtherThreadsRunMicros() {
  const std::string self = std::to_string(::gettid());
  double total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e3;
  }
  return total;
}

// A session pair left alone after a burst of pings: `idle_cpu_us` is the time the sessions'
// threads run per second of quiet, counted from 50 ms after the burst; a waiter that keeps
// spinning shows here.
void IdlePair(benchmark::State& state) {
  Pair p;
  double idle = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(p.client->Ping().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double run0 = OtherThreadsRunMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idle += (OtherThreadsRunMicros() - run0) * 2;
  }
  state.counters["idle_cpu_us"] =
      benchmark::Counter(idle / static_cast<double>(state.iterations()));
}
BENCHMARK(IdlePair)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovpolicy::skeinet
