// The stream multiplexer over a Unix socketpair with the default configuration: throughput of
// one and of 64 streams, open to first byte, and a ping round trip.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include "skeinet/session.h"
#include "skeinet/stream.h"

namespace ovpolicy::skeinet {
namespace {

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
    server = Session::newSession(sc, std::make_unique<FdConn>(fds[1]), false);
  }
};

void Drain(const std::shared_ptr<Stream>& s) {
  std::vector<uint8_t> buf(256 << 10);
  while (!s->Read(buf).err) {
  }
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

void PingRoundTrip(benchmark::State& state) {
  Pair p;
  for (auto _ : state) benchmark::DoNotOptimize(p.client->Ping().ok());
}
BENCHMARK(PingRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ovpolicy::skeinet
