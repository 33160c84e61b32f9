// The walk of a Graph: a scheduler on the calling thread and node tasks on worker threads.
// Included by graph.h only.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <unordered_map>
#include "sync/mutex.h"

#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/walk_support.h"
#include "policy/runtime/framework/graph/worker_threads.h"
#include "trace/span.h"

// Thread-safety: a Walker belongs to one Walk call; its state is guarded by its mutex for the
// worker threads.
namespace ovpolicy::policy::runtime::framework::graph {

// All state is keyed by node identity: a subgraph's key may equal a key of the outer graph.
// The walk's worker threads drain the ready queue themselves: a worker that finishes a node
// takes the next ready one without a hand-off, and wakes or starts other workers only for the
// ready nodes it leaves behind. The calling thread only waits for the end: nothing ready and
// nothing processing.
template <class D>
class Graph<D>::Walker {
 public:
  Walker(int parallelism, const trace::Context& ctx)
      : parallelism_(static_cast<std::size_t>(parallelism)), ctx_(ctx), workers_(parallelism) {}

  // Puts the graph's starters on `ready` with the walk's data, in order. No worker runs yet;
  // the lock is for the analysis.
  void Start(Graph& g, const D& data) OV_REQUIRES(g.mu_) {
    sync::MutexLock lock(mu_);
    states_.reserve(g.nodes_.size());  // no rehash while the graph's own nodes are reached
    for (const auto& [key, node] : g.starters_) {
      node->Data = data;
      ready_.push_back(StateOf(node));
    }
  }

  // Starts the workers and returns once the walk has ended and every worker is back in the pool.
  WalkErrors Run() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    if (ready_.empty()) {
      done_ = true;
    } else {
      std::size_t start = std::min(ready_.size(), parallelism_);
      drainers_ = start;
      lock.Unlock();
      StartDrainers(start);
      lock.Lock();
      while (!done_) lock.Wait(doneCv_);
    }
    lock.Unlock();
    workers_.Join();
    lock.Lock();  // every worker is back: nothing contends for it
    return std::move(errors_);
  }

 private:
  struct State {
    typename Graph<D>::Node* Node = nullptr;
    std::size_t ParentsLeft = 0;  // parents not yet completed (set when first reached)
    bool Reached = false;
    bool Expanded = false;          // expanded once; the next run executes and completes
    State* Owner = nullptr;         // the expanded node whose subgraph finisher this is
    std::size_t FinishersLeft = 0;  // of an expanded node: subgraph finishers not yet completed
  };

  // One worker: runs ready nodes until the walk ends.
  void Drain() OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    for (;;) {
      if (done_) return;
      if (!ready_.empty() && processing_ < parallelism_) {
        State* st = ready_.front();
        ready_.pop_front();
        ++processing_;
        std::size_t start = Spread();
        lock.Unlock();
        StartDrainers(start);
        Task(st);
        lock.Lock();
        continue;
      }
      if (ready_.empty() && processing_ == 0) {
        done_ = true;
        cv_.notify_all();
        doneCv_.notify_all();
        return;
      }
      ++idle_;
      while (wakeups_ == 0 && !done_) lock.Wait(cv_);
      if (wakeups_ > 0) --wakeups_;
    }
  }

  // Wakes idle workers for the nodes still ready and counts the new ones to start for the rest;
  // the caller starts them once it has released mu_.
  std::size_t Spread() OV_REQUIRES(mu_) {
    std::size_t want = ready_.size();
    if (want == 0) return 0;
    std::size_t wake = std::min(want, idle_);
    idle_ -= wake;
    wakeups_ += wake;
    for (std::size_t i = 0; i < wake; ++i) cv_.notify_one();
    want -= wake;
    std::size_t room = parallelism_ > drainers_ ? parallelism_ - drainers_ : 0;
    std::size_t start = std::min(want, room);
    drainers_ += start;
    return start;
  }

  void StartDrainers(std::size_t count) OV_EXCLUDES(mu_) {
    for (std::size_t i = 0; i < count; ++i) workers_.Run([this] { Drain(); });
  }

  // The state of `n`; elements of the map never move, so the pointer stays valid. Under mu_.
  State* StateOf(Node* n) OV_REQUIRES(mu_) {
    auto [it, inserted] = states_.try_emplace(n);
    if (inserted) it->second.Node = n;
    return &it->second;
  }

  void Task(State* st) {
    Node* n = st->Node;
    if (const ExpandableGraphNode<D>* exp = n->Expandable; exp && !st->Expanded) {
      Expansion<D> x = RunExpand(*exp, *n);
      if (x.Err) return Fail(st, std::move(*x.Err));
      if (x.Subgraph && x.Subgraph->Size() != 0) return Expanded(st, std::move(x));
    }
    if (const ExecutableGraphNode<D>* ex = n->Executable) {
      if (std::optional<errors::Error> err = RunExecute(*ex, *n)) return Fail(st, std::move(*err));
    }
    Complete(st);
  }

  // Reads the node's span attributes and name suffix, in that order, when spans are recorded.
  static void SpanParts(const Node& n, std::vector<trace::Attribute>& attrs, std::string* suffix) {
    const SpannableGraphNode* sp = n.Spannable;
    if (!sp) return;
    attrs = sp->SpanAttributes();
    if (suffix) *suffix = sp->SpanNameSuffix();
  }

  Expansion<D> RunExpand(const ExpandableGraphNode<D>& exp, const Node& n) {
    std::vector<trace::Attribute> attrs;
    std::string name = "policy.node.expand";
    if (ctx_.Recording()) {
      std::string suffix;
      SpanParts(n, attrs, &suffix);
      if (!suffix.empty()) name += "." + suffix;
    }
    trace::Span span(ctx_, name);
    span.SetAttribute("policy.node.key", n.Key);
    span.SetAttribute("policy.node.kind", n.Impl->Kind());
    for (const trace::Attribute& a : attrs) span.SetAttribute(a);
    Expansion<D> x;
    try {
      x = exp.Expand(span.GetContext(), n.Data);
    } catch (...) {
      x = Expansion<D>{};
      x.Err = detail::ExceptionError(n.Key, "Expand", std::current_exception());
    }
    if (x.Err) {
      span.SetError(x.Err->Message());
    } else if (x.Subgraph) {
      span.SetAttribute("policy.node.expand.subgraph.nodes.count", x.Subgraph->Size());
    }
    return x;
  }

  std::optional<errors::Error> RunExecute(const ExecutableGraphNode<D>& ex, const Node& n) {
    std::vector<trace::Attribute> attrs;
    if (ctx_.Recording()) SpanParts(n, attrs, nullptr);
    trace::Span span(ctx_, "policy.node.execute");
    span.SetAttribute("policy.node.key", n.Key);
    for (const trace::Attribute& a : attrs) span.SetAttribute(a);
    std::optional<errors::Error> err;
    try {
      err = ex.Execute(span.GetContext(), n.Data);
    } catch (...) {
      err = detail::ExceptionError(n.Key, "Execute", std::current_exception());
    }
    if (err) span.SetError(err->Message());
    return err;
  }

  void Fail(State* st, errors::Error err) OV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    --processing_;
    errors_.emplace(st->Node->Key, std::move(err));
  }

  // The subgraph joins the walk; the node waits outside `processing` for its finishers. The
  // subgraph is the walk's own from here on: nothing else contends for its lock.
  void Expanded(State* st, Expansion<D> x) OV_EXCLUDES(mu_) {
    Graph& sub = *x.Subgraph;
    sync::ReaderMutexLock subLock(sub.mu_);
    sync::MutexLock lock(mu_);
    --processing_;
    st->Expanded = true;
    st->FinishersLeft = sub.finishers_.size();
    for (const auto& [key, fin] : sub.finishers_) StateOf(fin)->Owner = st;
    for (const auto& [key, starter] : sub.starters_) {
      starter->Data = x.Data;
      ready_.push_back(StateOf(starter));
    }
    subgraphs_.push_back(std::move(x.Subgraph));
  }

  void Complete(State* st) OV_EXCLUDES(mu_) {
    Node* n = st->Node;
    sync::MutexLock lock(mu_);
    --processing_;
    if (n->Children.empty() && st->Owner && --st->Owner->FinishersLeft == 0) {
      ready_.push_back(st->Owner);
    }
    for (const auto& [key, child] : n->Children) {
      State* cs = StateOf(child);
      if (!cs->Reached) {
        cs->Reached = true;
        cs->ParentsLeft = child->Parents.size();
      }
      if (--cs->ParentsLeft == 0) {
        child->Data = n->Data;
        ready_.push_back(cs);
      }
    }
  }

  const std::size_t parallelism_;
  const trace::Context ctx_;  // carries the walk's span
  sync::Mutex mu_;
  std::condition_variable cv_;
  std::condition_variable doneCv_;
  std::size_t processing_ OV_GUARDED_BY(mu_) =
      0;                                         // started and not yet finished, failed or expanded
  std::size_t drainers_ OV_GUARDED_BY(mu_) = 0;  // workers started
  std::size_t idle_ OV_GUARDED_BY(mu_) = 0;      // workers waiting and not yet woken
  std::size_t wakeups_ OV_GUARDED_BY(mu_) = 0;   // wake-ups sent and not yet taken
  bool done_ OV_GUARDED_BY(mu_) = false;
  std::deque<State*> ready_ OV_GUARDED_BY(mu_);
  std::unordered_map<const Node*, State> states_ OV_GUARDED_BY(mu_);
  std::vector<std::shared_ptr<Graph>> subgraphs_ OV_GUARDED_BY(mu_);  // kept alive for the walk
  WalkErrors errors_ OV_GUARDED_BY(mu_);
  WorkerThreads workers_;  // last: joined before the state above goes away
};

template <class D>
WalkErrors Graph<D>::Walk(const trace::Context& ctx, const D& data, std::optional<WalkOpts> opts) {
  trace::Span span(ctx, "policy.graph.walk");
  sync::WriterMutexLock lock(mu_);
  span.SetAttribute("policy.graph.nodes.count", nodes_.size());
  if (nodes_.empty()) return {};
  int parallelism = opts ? opts->Parallelism : 4;
  if (parallelism < 1) detail::AbortBadParallelism();
  span.SetAttribute("policy.graph.parallelism", parallelism);
  Walker walker(parallelism, span.GetContext());
  walker.Start(*this, data);
  WalkErrors errs = walker.Run();
  if (!errs.empty()) {
    span.SetAttribute("policy.graph.errors.count", errs.size());
    span.SetError("one or more nodes failed during graph walk");
  }
  return errs;
}

}  // namespace ovpolicy::policy::runtime::framework::graph
