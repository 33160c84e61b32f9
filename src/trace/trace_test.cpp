/*
 * Tests contexts, spans and the recording tracer together. Span tests put a RecordingTracer into a
 * root context, open spans from it and compare the recorded copies. The tracer is declared before
 * the spans, so it is still there when their destructors end them. Timing tests pair short limits
 * with very long waits, so that ending early is told from sleeping through.
 */
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "trace/context.h"
#include "trace/recording_tracer.h"
#include "trace/span.h"

namespace ovpolicy::trace {
namespace {

TEST(Context, DefaultRecordsNothingAndIsNeverDone) {
  Context ctx;
  EXPECT_FALSE(ctx.Recording());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Deadline().has_value());
  // Without a tracer the span still works as an object, but its calls are dropped and its context
  // keeps span id 0.
  Span s(ctx, "x");
  s.SetAttribute("k", 1);
  s.SetError("e");
  EXPECT_FALSE(s.Recording());
  EXPECT_EQ(s.GetContext().CurrentSpan(), 0u);
}

TEST(Context, StopTokenAndDeadline) {
  std::stop_source src;
  Context ctx = Context().WithStopToken(src.get_token());
  // Copied before the stop request, to show that copies share the stop state and not a snapshot of
  // it.
  Context copy = ctx;
  EXPECT_FALSE(copy.Done());
  src.request_stop();
  EXPECT_TRUE(copy.Done());
  EXPECT_TRUE(ctx.Done());

  auto now = Context::Clock::now();
  Context late = Context().WithDeadline(now + std::chrono::hours(1));
  EXPECT_FALSE(late.Done());
  // A deadline already in the past makes the context done without any sleeping.
  Context early = late.WithDeadline(now - std::chrono::seconds(1));
  EXPECT_TRUE(early.Done());
  // A later deadline never extends an earlier one.
  EXPECT_TRUE(early.WithDeadline(now + std::chrono::hours(2)).Done());
  EXPECT_EQ(*early.Deadline(), now - std::chrono::seconds(1));
}

TEST(Span, RecordsParentsAttributesAndStatus) {
  RecordingTracer tracer;
  Context root = Context().WithTracer(&tracer);
  {
    Span outer(root, "outer");
    outer.SetAttribute("text", "v");
    outer.SetAttribute("int", 42);
    outer.SetAttribute("flag", true);
    // An unsigned value goes through the integral template and is stored as a signed 64-bit
    // integer, as the expected list below shows.
    outer.SetAttribute("big", std::uint64_t{7});
    outer.SetAttribute("int", -3);  // replaced in place
    {
      Span inner(outer.GetContext(), "inner");
      inner.SetError("went wrong");
      // Taken while inner is open. Spans come in start order, so index 0 is outer and index 1 is
      // inner.
      std::vector<SpanRecord> mid = tracer.Spans();
      ASSERT_EQ(mid.size(), 2u);
      EXPECT_FALSE(mid[1].Ended);
    }
    // Started from root while outer is still open: the parent comes from the context passed in,
    // not from which spans are open, so it is 0.
    Span sibling(root, "sibling");
  }
  std::vector<SpanRecord> spans = tracer.Spans();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].Name, "outer");
  EXPECT_EQ(spans[0].Parent, 0u);
  EXPECT_EQ(spans[1].Name, "inner");
  EXPECT_EQ(spans[1].Parent, spans[0].Id);
  EXPECT_EQ(spans[2].Parent, 0u);
  // "int" holds the later value -3 but stays second, where it was first set.
  std::vector<Attribute> want{{"text", std::string("v")},
                              {"int", std::int64_t{-3}},
                              {"flag", true},
                              {"big", std::int64_t{7}}};
  EXPECT_EQ(spans[0].Attributes, want);
  EXPECT_FALSE(spans[0].Error.has_value());
  EXPECT_EQ(spans[1].Error, "went wrong");
  for (const SpanRecord& s : spans) EXPECT_TRUE(s.Ended) << s.Name;
  ASSERT_NE(spans[0].Find("flag"), nullptr);
  EXPECT_EQ(*spans[0].Find("flag"), AttributeValue(true));
  EXPECT_EQ(spans[0].Find("none"), nullptr);
}

TEST(Span, EndIsFinal) {
  RecordingTracer tracer;
  // The temporary context dies with this statement; the span goes on with its own copy.
  Span s(Context().WithTracer(&tracer), "s");
  s.End();
  s.SetAttribute("late", 1);
  s.SetError("late");
  s.End();
  std::vector<SpanRecord> spans = tracer.Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(spans[0].Attributes.empty());
  EXPECT_FALSE(spans[0].Error.has_value());
  EXPECT_FALSE(s.Recording());
}

TEST(RecordingTracer, SpansFromManyThreads) {
  RecordingTracer tracer;
  Context root = Context().WithTracer(&tracer);
  Span parent(root, "parent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value, since it changes while the threads run; the rest is
    // shared by reference until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        Span s(parent.GetContext(), "child");
        s.SetAttribute("t", t);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<SpanRecord> children = tracer.Named("child");
  // 4 threads with 100 spans each; a lost or torn insertion would change the count.
  ASSERT_EQ(children.size(), 400u);
  for (const SpanRecord& c : children) {
    EXPECT_EQ(c.Parent, parent.GetContext().CurrentSpan());
    EXPECT_TRUE(c.Ended);
  }
}

TEST(RecordingTracer, ASpanIdItNeverIssuedIsFatal) {
  RecordingTracer tracer;
  // The death test runs its statement in a child process, so this tracer stays empty and usable.
  // With no spans recorded, id 1 is already out of range.
  EXPECT_DEATH(tracer.EndSpan(1), "trace: span id not issued by this tracer");
  const SpanId issued = tracer.StartSpan("s", 0);
  // One span exists with id 1, so id 2 is the first one past the end.
  EXPECT_DEATH(tracer.SetError(issued + 1, "x"), "trace: span id not issued by this tracer");
}

TEST(Context, CancellableChildren) {
  std::stop_source parentSrc;
  Context parent = Context().WithStopToken(parentSrc.get_token());
  Cancellable a = parent.WithCancel();
  Cancellable b = parent.WithCancel();
  // A child of a child, whose own stop source is linked to a's token and not directly to parent's.
  Cancellable grand = a.Ctx.WithCancel();
  EXPECT_FALSE(a.Ctx.Err().has_value());
  a.Cancel();
  ASSERT_TRUE(a.Ctx.Err().has_value());
  EXPECT_EQ(a.Ctx.Err()->Message(), "context cancelled");
  EXPECT_TRUE(errors::Is(*a.Ctx.Err(), errors::Kind::Cancelled));
  EXPECT_TRUE(grand.Ctx.Done()) << "cancelling reaches the children";
  EXPECT_FALSE(b.Ctx.Done()) << "but not the siblings";
  EXPECT_FALSE(parent.Done()) << "nor the parent";
  parentSrc.request_stop();
  EXPECT_TRUE(b.Ctx.Done()) << "the parent's stop reaches every child";
  Cancellable late = parent.WithCancel();
  EXPECT_TRUE(late.Ctx.Done()) << "a child of a stopped context starts stopped";
  a.Cancel();  // again: nothing more happens
}

TEST(Context, ChildOutlivesItsCancelFunction) {
  Context child;
  {
    Cancellable c = Context().WithCancel();
    // The copy shares the cancel state, so it outlives c. Dropping the cancel function is not a
    // cancellation.
    child = c.Ctx;
  }
  EXPECT_FALSE(child.Done());
}

TEST(Context, DeadlineChildAndItsError) {
  EXPECT_FALSE(Context().WithTimeout(std::chrono::hours(1)).Err().has_value());
  Context ctx = Context().WithTimeout(std::chrono::milliseconds(30));
  // The wait is cut to the smaller of the two limits, about 30 ms instead of 30 s.
  ctx.Wait(std::chrono::seconds(30));  // ends at the deadline
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_EQ(ctx.Err()->Message(), "context deadline exceeded");
  EXPECT_TRUE(errors::Is(*ctx.Err(), errors::Kind::DeadlineExceeded));
  EXPECT_FALSE(errors::Is(*ctx.Err(), errors::Kind::Cancelled));
  // A longer timeout on a child keeps the earlier deadline.
  EXPECT_EQ(ctx.WithTimeout(std::chrono::hours(1)).Deadline(), ctx.Deadline());
}

TEST(Context, WaitEndsEarlyOnCancelOrDeadline) {
  using namespace std::chrono;
  auto start = steady_clock::now();
  // With no stop token and no deadline nothing can cut the wait short, so it must last the full 20
  // ms and return no error.
  EXPECT_FALSE(Context().Wait(milliseconds(20)).has_value());
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));

  Cancellable c = Context().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(50));
    c.Cancel();
  });
  start = steady_clock::now();
  auto err = c.Ctx.Wait(seconds(30));
  const auto took = steady_clock::now() - start;
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable would terminate the process.
  canceller.join();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(errors::Is(*err, errors::Kind::Cancelled));
  // The bound lies far above the 50 ms before the cancel, to allow for a slow machine, and far
  // below the 30 s asked for.
  EXPECT_LT(took, seconds(5));

  start = steady_clock::now();
  // Here the deadline ends the wait and no stop is requested, so the error kind must differ from
  // the case above.
  err = Context().WithTimeout(milliseconds(40)).Wait(seconds(30));
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(errors::Is(*err, errors::Kind::DeadlineExceeded));
  EXPECT_LT(steady_clock::now() - start, seconds(5));
}

}  // namespace
}  // namespace ovpolicy::trace
