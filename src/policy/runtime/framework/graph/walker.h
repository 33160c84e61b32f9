// The walk of a Graph: its workers drain one ready queue. Included by graph.h only.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/thread_pool.h"
#include "policy/runtime/framework/graph/walk_support.h"
#include "sync/light_mutex.h"
#include "sync/mutex.h"
#include "trace/span.h"

// Thread-safety: a Walker belongs to one Walk call; its workers share its state under its mutex.
namespace ovpolicy::policy::runtime::framework::graph {

// All state is keyed by node identity: a subgraph's key may equal a key of the outer graph.
// The calling thread is the walk's first worker when its stack is as large as a pooled one's.
// The other workers are threads borrowed from the process-wide pool (starting threads for
// every walk costs more than a whole small walk), one pending at a time; a borrowed thread
// keeps the walk while nodes are ready. They share one ready queue under one mutex and one
// condition variable: a worker that finishes a node takes the next ready one itself, wakes
// waiting workers for the ready nodes it leaves behind and borrows a new one while the walk has
// fewer than its parallelism. Until a thread has been lent, the calling thread only posts the
// ready nodes it leaves behind with the pool: a walk that ends within the pool's tick (most
// evaluations) wakes no other thread, and one whose nodes take longer or block gets its first
// helper from the pool's watcher. The calling thread waits on the same condition variable for
// the end: nothing ready, nothing running, every worker back.
template <class D>
class Graph<D>::Walker final : private Lease, private Offer {
 public:
  // Puts the graph's starters on the ready queue with the walk's data, in order. No worker
  // exists yet: the state is still this thread's own.
  Walker(Graph& g, const D& data, int parallelism, const trace::Context& ctx) OV_REQUIRES(g.mu_)
      : parallelism_(static_cast<std::size_t>(parallelism)), ctx_(ctx) {
    // No growth while the graph's own nodes are reached, nor, in a small walk, once the
    // subgraphs of its expansions join: the index stays at most half full.
    std::size_t slots = 2 * kStatesReserved;
    while (slots < 2 * g.parts_.Nodes.size()) slots *= 2;
    slots_.assign(slots, nullptr);
    ready_.reserve(kReadyReserved);
    for (const auto& [key, node] : g.parts_.Starters()) ready_.push_back(StateOf(node, data));
  }

  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;
  // The states go with the walker's memory; only their data may need its destructor.
  ~Walker() {
    if constexpr (!std::is_trivially_destructible_v<State>) {
      for (State* st : slots_) {
        if (st != nullptr) st->~State();
      }
    }
  }

  // Runs the walk and returns once it has ended and no worker touches the walker any more.
  WalkErrors Run() OV_EXCLUDES(mu_) {
    sync::LightMutexLock lock(mu_);
    if (ReadyCount() == 0) {
      done_ = true;
      return {};
    }
    if (ThreadPool::StackSuffices()) {
      // This thread is the walk's first worker: a walk whose nodes become ready one at a time
      // runs without a hand-off, and pooled threads join only for the nodes it leaves behind.
      workers_ = 1;
      lock.Unlock();
      Drain();
      // Once withdrawn, the offer lends no thread any more.
      ThreadPool::Shared().Withdraw(*this);
      lock.Lock();
      --workers_;
      // A helper that has not begun yet is taken back rather than waited for.
      while (pending_ != 0) {
        lock.Unlock();
        const bool revoked = ThreadPool::Shared().Revoke(*this);
        lock.Lock();
        if (!revoked) break;
        --pending_;
        --workers_;
      }
      while (workers_ != 0) lock.Wait(cv_);
      return std::move(errors_);
    }
    const std::size_t want = std::min(ReadyCount(), parallelism_);
    lent_ = true;
    workers_ = want;
    pending_ = want;
    lock.Unlock();
    Borrow(want);
    lock.Lock();
    if (workers_ == 0 && !done_) {
      // No thread could be had at all: this thread walks rather than losing the walk.
      workers_ = 1;
      lock.Unlock();
      Drain();
      Returned();
      lock.Lock();
    }
    while (!done_ || workers_ != 0) lock.Wait(cv_);
    return std::move(errors_);
  }

 private:
  struct State {
    typename Graph<D>::Node* Node = nullptr;
    D Data{};                // set when the node becomes ready
    State* Owner = nullptr;  // the expanded node whose subgraph finisher this is
    // Counts held in 32 bits keep a state (with a pointer for data) within five words.
    std::uint32_t ParentsLeft = 0;    // parents not yet completed (set when first reached)
    std::uint32_t FinishersLeft = 0;  // of an expanded node: subgraph finishers not yet completed
    bool Reached = false;
    bool Expanded = false;  // expanded once; the next run executes and completes
  };

  // What running a node came to: an error, a subgraph to join the walk, or (neither) done.
  struct Outcome {
    std::optional<errors::Error> Err;
    std::optional<Parts> Sub;             // the expansion's nodes, taken from the graph it returned
    std::shared_ptr<const Graph> Shared;  // or the shared graph it returned, walked in place
    D SubData{};
  };

  // One pooled worker: no longer pending, it runs ready nodes while there are any. Only the
  // calling thread waits for the nodes others are running, so a walk of small nodes ends
  // without waiting for helpers that have nothing left to do.
  void Work() override OV_EXCLUDES(mu_) {
    {
      sync::LightMutexLock lock(mu_);
      --pending_;
    }
    Drain(true);
  }

  // Runs ready nodes until the walk ends, or, with `leaveWhenIdle`, until none is ready while
  // others still run: the thread that finishes one of those takes what it makes ready.
  void Drain(bool leaveWhenIdle = false) OV_EXCLUDES(mu_) {
    sync::LightMutexLock lock(mu_);
    while (!done_) {
      if (ReadyCount() == 0) {
        if (processing_ == 0) {
          done_ = true;
          cv_.notify_all();
          break;
        }
        if (leaveWhenIdle) break;
        ++waiting_;
        lock.Wait(cv_);
        --waiting_;
        continue;
      }
      // Each worker runs one node at a time and there are at most `parallelism_` of them.
      State* st = TakeReady();
      ++processing_;
      const More more = Spread();
      lock.Unlock();
      if (more == More::Lend) {
        Borrow(1);
      } else if (more == More::Post && !ThreadPool::Shared().Post(*this)) {
        Stale();  // nothing watches the offer: a thread is lent at once
      }
      Outcome out = Task(st);
      lock.Lock();
      Finish(st, out);
    }
  }

  // The pool's last touch of a worker's lease: the thread is parked again.
  void Returned() override OV_EXCLUDES(mu_) {
    sync::LightMutexLock lock(mu_);
    // Notified under the lock: Run cannot return, nor the walker go away, before it is released.
    if (--workers_ == 0) cv_.notify_all();
  }

  // What the ready nodes a worker leaves behind call for: nothing (they have a worker), a
  // thread to borrow (already counted; the caller borrows it once it has released mu_), or an
  // offer to post with the pool (before the walk has been lent any thread).
  enum class More { None, Lend, Post };

  // Wakes the waiting workers when ready nodes are left behind and says what the others call
  // for. One helper is pending at a time: once begun, it borrows the next itself, so nodes that
  // take long soon have their parallelism, while a walk of nodes that end sooner than a thread
  // wakes never waits for helpers that have nothing left to do.
  More Spread() OV_REQUIRES(mu_) {
    const std::size_t left = ReadyCount();
    if (left == 0) return More::None;
    // The caller may wait on the same variable, so every waiter hears it.
    if (waiting_ != 0) cv_.notify_all();
    if (left <= waiting_ || workers_ >= parallelism_ || pending_ != 0) return More::None;
    if (!lent_) {
      if (posted_) return More::None;
      posted_ = true;
      return More::Post;
    }
    ++workers_;
    ++pending_;
    return More::Lend;
  }

  // The offer has waited a whole tick (or cannot be watched): lends the walk its first thread
  // when ready nodes still wait for one.
  void Stale() override OV_EXCLUDES(mu_) {
    {
      sync::LightMutexLock lock(mu_);
      posted_ = false;
      if (done_ || ReadyCount() <= waiting_ || workers_ >= parallelism_ || pending_ != 0) return;
      lent_ = true;
      ++workers_;
      ++pending_;
    }
    Borrow(1);
  }

  // Lends the walk to `count` pooled threads, already counted in `workers_`; a thread the pool
  // cannot give is uncounted again.
  void Borrow(std::size_t count) OV_EXCLUDES(mu_) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ThreadPool::Shared().Lend(*this)) ++failed;
    }
    if (failed == 0) return;
    sync::LightMutexLock lock(mu_);
    workers_ -= failed;
    pending_ -= failed;
    if (workers_ == 0) cv_.notify_all();
  }

  // The number of nodes on the ready queue, and the first of them, taken off.
  std::size_t ReadyCount() const OV_REQUIRES(mu_) { return ready_.size() - readyHead_; }
  State* TakeReady() OV_REQUIRES(mu_) {
    State* st = ready_[readyHead_++];
    if (readyHead_ == ready_.size()) {
      ready_.clear();
      readyHead_ = 0;
    }
    return st;
  }

  // The state of `n`, made on first use; a state never moves, so the pointer stays valid. The
  // second form also gives the node the data it runs with.
  State* StateOf(Node* n) OV_REQUIRES(mu_) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = SlotOf(n, mask);
    while (State* st = slots_[i]) {
      if (st->Node == n) return st;
      i = (i + 1) & mask;
    }
    State* st = new (stateMemory_.allocate(sizeof(State), alignof(State))) State{};
    st->Node = n;
    slots_[i] = st;
    if (2 * ++stateCount_ > slots_.size()) GrowStates();
    return st;
  }
  State* StateOf(Node* n, const D& data) OV_REQUIRES(mu_) {
    State* st = StateOf(n);
    st->Data = data;
    return st;
  }

  // The first slot of the index to look for `n` in: the pointer's bits mixed, the top ones
  // taken.
  static std::size_t SlotOf(const Node* n, std::size_t mask) {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  }

  // Doubles the index of the states, which stay where they are.
  void GrowStates() OV_REQUIRES(mu_) {
    std::pmr::vector<State*> old(std::move(slots_));
    slots_ = std::pmr::vector<State*>(old.size() * 2, nullptr, &stateMemory_);
    const std::size_t mask = slots_.size() - 1;
    for (State* st : old) {
      if (st == nullptr) continue;
      std::size_t i = SlotOf(st->Node, mask);
      while (slots_[i] != nullptr) i = (i + 1) & mask;
      slots_[i] = st;
    }
  }

  // Runs the node outside the lock: its expansion first, unless done already, then its work.
  Outcome Task(State* st) {
    const Node& n = *st->Node;
    Outcome out;
    if (const ExpandableGraphNode<D>* exp = n.Expandable; exp && !st->Expanded) {
      RunExpand(*exp, n, st->Data, out);
      if (out.Err || out.Sub || out.Shared) return out;
    }
    if (const ExecutableGraphNode<D>* ex = n.Executable) out.Err = RunExecute(*ex, n, st->Data);
    return out;
  }

  // Reads the node's span attributes and name suffix, in that order, when spans are recorded.
  static void SpanParts(const Node& n, std::vector<trace::Attribute>& attrs, std::string* suffix) {
    const SpannableGraphNode* sp = n.Spannable;
    if (!sp) return;
    attrs = sp->SpanAttributes();
    if (suffix) *suffix = sp->SpanNameSuffix();
  }

  // The node's expansion under `ctx`, an exception turned into its error.
  static Expansion<D> CallExpand(const ExpandableGraphNode<D>& exp, const Node& n,
                                 const trace::Context& ctx, const D& data) {
    try {
      return exp.Expand(ctx, data);
    } catch (...) {
      Expansion<D> x;
      x.Err = detail::ExceptionError(n.Key, "Expand", std::current_exception());
      return x;
    }
  }

  // The node's work under `ctx`, an exception turned into its error.
  static std::optional<errors::Error> CallExecute(const ExecutableGraphNode<D>& ex, const Node& n,
                                                  const trace::Context& ctx, const D& data) {
    try {
      return ex.Execute(ctx, data);
    } catch (...) {
      return detail::ExceptionError(n.Key, "Execute", std::current_exception());
    }
  }

  // Keeps what the expansion `x` came to in `out`: its error, or its subgraph's nodes (taken
  // from the graph it returned, or the shared graph itself) and their data, reporting the
  // number of nodes to `span` when there is one.
  static void TakeExpansion(Expansion<D>& x, trace::Span* span, Outcome& out) {
    if (x.Err) {
      if (span) span->SetError(x.Err->Message());
      out.Err = std::move(x.Err);
    } else if (x.Subgraph) {
      // The walk owns the returned graph: its nodes become the walk's own.
      Parts sub = x.Subgraph->Take();
      if (span) span->SetAttribute("policy.node.expand.subgraph.nodes.count", sub.Nodes.size());
      if (!sub.Nodes.empty()) {
        out.Sub = std::move(sub);
        out.SubData = std::move(x.Data);
      }
    } else if (x.Shared) {
      const std::size_t count = x.Shared->FrozenParts().Nodes.size();
      if (span) span->SetAttribute("policy.node.expand.subgraph.nodes.count", count);
      if (count != 0) {
        out.Shared = std::move(x.Shared);
        out.SubData = std::move(x.Data);
      }
    }
  }

  // Expands the node into `out`: its error, or the nodes of its subgraph and their data. A
  // walk whose spans are not recorded hands its own context on: a span would record nothing.
  void RunExpand(const ExpandableGraphNode<D>& exp, const Node& n, const D& data, Outcome& out) {
    if (!ctx_.Recording()) {
      Expansion<D> x = CallExpand(exp, n, ctx_, data);
      TakeExpansion(x, nullptr, out);
      return;
    }
    std::vector<trace::Attribute> attrs;
    std::string_view name = "policy.node.expand";
    std::string suffixed;  // the name with the node's suffix
    std::string suffix;
    SpanParts(n, attrs, &suffix);
    if (!suffix.empty()) {
      suffixed = std::string(name) + "." + suffix;
      name = suffixed;
    }
    trace::Span span(ctx_, name);
    span.SetAttribute("policy.node.key", n.Key);
    span.SetAttribute("policy.node.kind", n.Impl->Kind());
    for (const trace::Attribute& a : attrs) span.SetAttribute(a);
    Expansion<D> x = CallExpand(exp, n, span.GetContext(), data);
    TakeExpansion(x, &span, out);
  }

  // Runs the node's work, in a span of its own when spans are recorded.
  std::optional<errors::Error> RunExecute(const ExecutableGraphNode<D>& ex, const Node& n,
                                          const D& data) {
    if (!ctx_.Recording()) return CallExecute(ex, n, ctx_, data);
    std::vector<trace::Attribute> attrs;
    SpanParts(n, attrs, nullptr);
    trace::Span span(ctx_, "policy.node.execute");
    span.SetAttribute("policy.node.key", n.Key);
    for (const trace::Attribute& a : attrs) span.SetAttribute(a);
    std::optional<errors::Error> err = CallExecute(ex, n, span.GetContext(), data);
    if (err) span.SetError(err->Message());
    return err;
  }

  // Records what running `st` came to and queues what became ready.
  void Finish(State* st, Outcome& out) OV_REQUIRES(mu_) {
    --processing_;
    if (out.Err) {
      errors_.emplace(st->Node->Key, std::move(*out.Err));
    } else if (out.Sub) {
      Expanded(st, *out.Sub, out.SubData);
      subgraphs_.push_back(std::move(out.Sub->Nodes));
    } else if (out.Shared) {
      Expanded(st, out.Shared->FrozenParts(), out.SubData);
      // An evaluation expands a few policies: room for them at the first saves regrowing.
      if (shared_.empty()) shared_.reserve(kSharedReserved);
      shared_.push_back(std::move(out.Shared));
    } else {
      Complete(st);
    }
  }

  // The subgraph joins the walk; the node waits outside `processing_` for its finishers.
  // One pass over the subgraph's nodes, in key order, finds both its finishers and its
  // starters; a node that is both has its owner before it is queued.
  void Expanded(State* st, const Parts& sub, const D& data) OV_REQUIRES(mu_) {
    st->Expanded = true;
    st->FinishersLeft = static_cast<std::uint32_t>(sub.Finishers().size());
    for (const auto& [key, node] : sub.Nodes) {
      const bool finisher = node.Children.empty();
      const bool starter = node.Parents.empty();
      if (!finisher && !starter) continue;
      State* ns = StateOf(const_cast<Node*>(&node));
      if (finisher) ns->Owner = st;
      if (starter) {
        ns->Data = data;
        ready_.push_back(ns);
      }
    }
  }

  void Complete(State* st) OV_REQUIRES(mu_) {
    const Node* n = st->Node;
    if (n->Children.empty() && st->Owner && --st->Owner->FinishersLeft == 0) {
      // An expanded node without work of its own, children or owner is done with its
      // subgraph: its second run would do nothing, so it is not queued for one.
      const Node* done = st->Owner->Node;
      if (done->Executable || !done->Children.empty() || st->Owner->Owner) {
        ready_.push_back(st->Owner);
      }
    }
    for (const auto& [key, child] : n->Children) {
      State* cs = StateOf(child);
      if (!cs->Reached) {
        cs->Reached = true;
        cs->ParentsLeft = static_cast<std::uint32_t>(child->Parents.size());
      }
      if (--cs->ParentsLeft == 0) {
        cs->Data = st->Data;
        ready_.push_back(cs);
      }
    }
  }

  // The node states a walk has room for before its table grows: a test case's evaluation, a
  // few policies with their subgraphs, stays within it.
  static constexpr std::size_t kStatesReserved = 32;

  // The ready nodes a walk has room for before its queue grows.
  static constexpr std::size_t kReadyReserved = 16;

  // The shared graphs a walk has room for at its first expansion.
  static constexpr std::size_t kSharedReserved = 8;

  const std::size_t parallelism_;
  const trace::Context ctx_;  // carries the walk's span
  sync::LightMutex mu_;
  std::condition_variable_any cv_;  // ready nodes, the walk's end, a worker back
  // The ready queue: the nodes from `readyHead_` on, in the order they became ready. Emptied
  // whenever all have been taken, so a walk whose nodes become ready a few at a time keeps
  // reusing its first storage.
  std::vector<State*> ready_ OV_GUARDED_BY(mu_);
  std::size_t readyHead_ OV_GUARDED_BY(mu_) = 0;
  std::size_t processing_ OV_GUARDED_BY(mu_) = 0;  // taken and not yet finished
  std::size_t workers_ OV_GUARDED_BY(mu_) = 0;     // lent threads not yet returned
  std::size_t waiting_ OV_GUARDED_BY(mu_) = 0;     // workers waiting for a ready node
  std::size_t pending_ OV_GUARDED_BY(mu_) = 0;     // lent threads that have not begun yet
  bool lent_ OV_GUARDED_BY(mu_) = false;           // a thread has been lent to the walk
  bool posted_ OV_GUARDED_BY(mu_) = false;         // its offer is with the pool
  bool done_ OV_GUARDED_BY(mu_) = false;
  // The node states live in the walker's own memory (a small walk's all fit there), and they
  // all go when the walk ends; only a large walk's overflow comes from the heap.
  alignas(std::max_align_t) std::array<std::byte, 4096> stateBuffer_;
  std::pmr::monotonic_buffer_resource stateMemory_{stateBuffer_.data(), stateBuffer_.size()};
  // The index of the states by node: open addressing, at most half full.
  std::pmr::vector<State*> slots_ OV_GUARDED_BY(mu_){&stateMemory_};
  std::size_t stateCount_ OV_GUARDED_BY(mu_) = 0;
  // The nodes of the expansions, kept for the walk (their ends are needed only when they join).
  std::vector<decltype(Parts::Nodes)> subgraphs_ OV_GUARDED_BY(mu_);
  // The shared graphs of the expansions, held while the walk reads their nodes.
  std::vector<std::shared_ptr<const Graph>> shared_ OV_GUARDED_BY(mu_);
  WalkErrors errors_ OV_GUARDED_BY(mu_);
};

template <class D>
WalkErrors Graph<D>::Walk(const trace::Context& ctx, const D& data, std::optional<WalkOpts> opts) {
  trace::Span span(ctx, "policy.graph.walk");
  sync::WriterMutexLock lock(mu_);
  span.SetAttribute("policy.graph.nodes.count", parts_.Nodes.size());
  if (parts_.Nodes.empty()) return {};
  int parallelism = opts ? opts->Parallelism : 4;
  if (parallelism < 1) detail::AbortBadParallelism();
  span.SetAttribute("policy.graph.parallelism", parallelism);
  Walker walker(*this, data, parallelism, span.GetContext());
  WalkErrors errs = walker.Run();
  if (!errs.empty()) {
    span.SetAttribute("policy.graph.errors.count", errs.size());
    span.SetError("one or more nodes failed during graph walk");
  }
  return errs;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
