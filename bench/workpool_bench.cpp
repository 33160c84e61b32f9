// Eight workers that each allocate and free a few thousand blocks, as a parse or a validation
// task does: on the process's parked threads (workpool::Task) beside threads started and joined
// for each round. Linked with the program's allocator, whose thread end hands back the whole heap
// of the thread.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "workpool/pool.h"

namespace {

constexpr int kWorkers = 8;

// Allocates and frees blocks of a few sizes, keeping a few hundred alive at a time.
void Churn() {
  std::vector<std::unique_ptr<char[]>> live(256);
  for (std::size_t i = 0; i < 4096; ++i) {
    live[i % live.size()] = std::make_unique<char[]>(16 + (i * 37) % 2048);
    benchmark::DoNotOptimize(live[i % live.size()].get());
  }
}

void BM_PooledTasks(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<ovpolicy::workpool::Task> tasks;
    tasks.reserve(kWorkers);
    for (int i = 0; i < kWorkers; ++i) tasks.emplace_back(&Churn);
  }  // joins them
}
BENCHMARK(BM_PooledTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: the same workers on threads with the pool's stack size, started and joined.
void BM_StartedThreads(benchmark::State& state) {
  for (auto _ : state) {
    pthread_t t[kWorkers];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ovpolicy::workpool::kStackSize);
    for (pthread_t& x : t) {
      pthread_create(
          &x, &attr,
          [](void*) -> void* {
            Churn();
            return nullptr;
          },
          nullptr);
    }
    for (pthread_t& x : t) pthread_join(x, nullptr);
    pthread_attr_destroy(&attr);
  }
}
BENCHMARK(BM_StartedThreads)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
