/*
 * Checks that Join leaves no task waiting or running, even when tasks queue more tasks, and that
 * no more than the allowed number overlap.
 */
#include "policy/runtime/framework/graph/worker_threads.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace ovpolicy::policy::runtime::framework::graph {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreads, JoinWaitsForEveryTaskIncludingTasksQueuedByTasks) {
  struct Case {
    int max, tasks;
  };
  for (Case c : {Case{1, 10}, Case{4, 40}, Case{8, 5}}) {
    SCOPED_TRACE(c.max);
    ThreadPool pool;
    std::atomic<int> now{0}, peak{0}, done{0};
    {
      WorkerThreads workers(c.max, pool);
      auto body = [&] {
        int n = ++now;
        // Raises peak to n unless it is already that high; a failed exchange reloads p, so the
        // comparison is made again with the current value.
        for (int p = peak.load(); n > p && !peak.compare_exchange_weak(p, n);) {}
        std::this_thread::sleep_for(1ms);
        --now;
        ++done;
      };
      for (int i = 0; i < c.tasks; ++i) {
        workers.Run([&, body] {
          body();
          workers.Run(body);  // queued from a worker: must still run before Join returns
        });
      }
      workers.Join();
      // Each queued task runs body and queues it once more: Case{4, 40} ends at 80.
      EXPECT_EQ(done.load(), 2 * c.tasks);
      EXPECT_EQ(now.load(), 0);
      EXPECT_LE(peak.load(), c.max);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
