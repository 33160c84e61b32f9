// Short bounded busy waits, for hand-offs that usually complete within microseconds: waking a
// sleeping thread costs more than that on many machines.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

// Thread-safety: a SpinGate is safe from any thread.
namespace ovpolicy::skeinet {

/// How long a waiter that expects its answer within microseconds busy-waits before it sleeps.
inline constexpr std::chrono::microseconds spinBudget{50};
/// A pause this long between two looks of a spin means the thread lost its processor.
inline constexpr std::chrono::microseconds spinPreemptGap{10};

/// Tells the processor that this thread is busy-waiting.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

/// A clock reading for spins: the steady clock's, or a test's.
using SpinNow = std::chrono::steady_clock::time_point (*)();

/// Reads the steady clock.
inline std::chrono::steady_clock::time_point SteadyNow() {
  return std::chrono::steady_clock::now();
}

/// How a spin ended.
enum class SpinResult {
  Done,       // the condition held
  Expired,    // the budget passed first
  Preempted,  // the thread lost its processor meanwhile: others need it, sleep instead
};

/// Calls `done` until it returns true, `budget` has passed, or the thread was preempted, by the
/// clock `clock`.
template <class F>
SpinResult SpinUntil(F&& done, std::chrono::nanoseconds budget, SpinNow clock = &SteadyNow) {
  auto last = clock();
  const auto until = last + budget;
  for (;;) {
    if (done()) return SpinResult::Done;
    for (int i = 0; i < 16; ++i) CpuRelax();
    const auto now = clock();
    if (now - last > spinPreemptGap) return done() ? SpinResult::Done : SpinResult::Preempted;
    if (now >= until) return done() ? SpinResult::Done : SpinResult::Expired;
    last = now;
  }
}

/// Decides whether a wait begins with a spin. It does while the previous wait of its kind
/// ended within `spinBudget`, so a waiter whose answers come slowly (or an idle one) sleeps at
/// once. A spin cut short by preemption means the processors are busy: spinning then only
/// delays the thread that would answer, so the gate stays shut for a while, twice as long each
/// time it happens again (up to a second), and half as long after each spin that paid off.
/// Safe to share between threads; its state is advice, so races only cost a spin.
class SpinGate {
 public:
  using GateClock = std::chrono::steady_clock;

  /// Reports whether a wait starting at `now` should spin first.
  bool Open(GateClock::time_point now) const {
    if (now.time_since_epoch().count() < shutUntil_.load(std::memory_order_relaxed)) return false;
    return open_.load(std::memory_order_relaxed);
  }
  /// Notes how long a wait that slept took, from its start to its answer.
  void Record(std::chrono::nanoseconds waited) {
    open_.store(waited <= spinBudget, std::memory_order_relaxed);
  }
  /// Notes how a spin that started at `now` ended.
  void Spun(SpinResult result, GateClock::time_point now) {
    int64_t penalty = penalty_.load(std::memory_order_relaxed);
    if (result == SpinResult::Preempted) {
      penalty = std::clamp<int64_t>(penalty * 2, MinPenalty().count(), MaxPenalty().count());
      penalty_.store(penalty, std::memory_order_relaxed);
      shutUntil_.store((now + GateClock::duration(penalty)).time_since_epoch().count(),
                       std::memory_order_relaxed);
    } else if (result == SpinResult::Done && penalty > 0) {
      penalty_.store(penalty / 2, std::memory_order_relaxed);
    }
  }

 private:
  static constexpr GateClock::duration MinPenalty() { return std::chrono::milliseconds(1); }
  static constexpr GateClock::duration MaxPenalty() { return std::chrono::seconds(1); }

  std::atomic<bool> open_{true};
  std::atomic<int64_t> penalty_{0};    // the last shut time, in clock ticks
  std::atomic<int64_t> shutUntil_{0};  // no spins before this clock reading
};

}  // namespace ovpolicy::skeinet
