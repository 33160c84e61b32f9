/*
 * Walks small graphs with a recording tracer in the context and compares the collected spans with
 * what the walker opens: one span for the walk, and directly beneath it one per expansion and one
 * per execution. The first test mixes a failing subgraph, a node with nothing to expand and a
 * failing expansion; the second walks one node that succeeds. Spans are read after Walk has
 * returned, so the walk's records are final by then.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/graph/test_nodes.h"
#include "trace/recording_tracer.h"
#include "trace/span.h"

namespace ovpolicy::policy::runtime::framework::graph {
namespace {

using testing::ExecNode;
using testing::FullNode;
using testing::TestData;
using testing::TestGraph;
using trace::Attribute;
using trace::AttributeValue;
using trace::SpanRecord;
using Opt = std::optional<errors::Error>;

AttributeValue Int(std::int64_t v) { return v; }
// Goes through std::string so that a literal is held as text and compared by content, not as a
// pointer.
AttributeValue Str(const char* v) { return std::string(v); }

// Finds the span by name and node key. A duplicate or a missing span fails the test without
// stopping it. The result points into `spans`, which must outlive it.
const SpanRecord& Only(const std::vector<SpanRecord>& spans, const std::string& name,
                       const std::string& key) {
  const SpanRecord* found = nullptr;
  for (const SpanRecord& s : spans) {
    // Null for spans that carry no node key, such as the caller's or the walk's.
    const AttributeValue* k = s.Find("policy.node.key");
    if (s.Name == name && k && *k == AttributeValue(key)) {
      EXPECT_EQ(found, nullptr) << name << " " << key << " twice";
      found = &s;
    }
  }
  if (!found) ADD_FAILURE() << "no span " << name << " for " << key;
  // Static, so the returned reference stays valid; later checks then run on an empty record
  // instead of a null pointer.
  static const SpanRecord none;
  return found ? *found : none;
}

TEST(WalkSpans, NamesAttributesParentsAndStatuses) {
  trace::RecordingTracer tracer;
  trace::Context ctx = trace::Context().WithTracer(&tracer);
  trace::Span caller(ctx, "caller");

  // The owner expands into "s", which fails; its execute span is the parent of a span the
  // node opens itself.
  auto sub = std::make_shared<TestGraph>();
  auto inner = std::make_shared<ExecNode>([](const trace::Context& c, const TestData&) {
    trace::Span own(c, "inner.own");
    return Opt(errors::Error("inner failed"));
  });
  // The walker puts the suffix "policy" on the expand span's name only; the attributes would go on
  // an execute span as well.
  auto owner = std::make_shared<FullNode>(
      [&](const trace::Context&, const TestData& d) {
        auto g = std::make_shared<TestGraph>();
        (void)g->AddNode("s", inner);
        return Expansion<TestData>{g, d, std::nullopt};
      },
      [](const trace::Context&, const TestData&) { return Opt(); },
      std::vector<Attribute>{{"policy.name", std::string("p")}, {"policy.rank", std::int64_t{2}}},
      "policy");
  // An expansion with neither error nor graph lets the same run go on to Execute, so this node
  // gets both spans.
  auto plain = std::make_shared<FullNode>(
      [](const trace::Context&, const TestData&) { return Expansion<TestData>{}; },
      [](const trace::Context&, const TestData&) { return Opt(); });
  // An expansion error ends the run before Execute, so "bad" has no execute span.
  auto failing = std::make_shared<FullNode>(
      [](const trace::Context&, const TestData&) {
        return Expansion<TestData>{nullptr, nullptr, errors::Error("expand failed")};
      },
      [](const trace::Context&, const TestData&) { return Opt(); });
  TestGraph g;
  ASSERT_FALSE(g.AddNode("o", owner));
  ASSERT_FALSE(g.AddNode("plain", plain));
  ASSERT_FALSE(g.AddNode("bad", failing));
  // The two errors are those of "s" and "bad"; "o" gets none of its own, it just never completes.
  WalkErrors errs = g.Walk(caller.GetContext(), nullptr, WalkOpts{3});
  ASSERT_EQ(errs.size(), 2u);
  caller.End();

  std::vector<SpanRecord> spans = tracer.Spans();
  std::vector<SpanRecord> walks = tracer.Named("policy.graph.walk");
  ASSERT_EQ(walks.size(), 1u);
  const SpanRecord& walk = walks[0];
  // Records stand in the order the spans started: the caller's is first although it ended last.
  EXPECT_EQ(walk.Parent, spans[0].Id);
  // Only the outer graph's three nodes count; "s" joins later.
  std::vector<Attribute> want{{"policy.graph.nodes.count", Int(3)},
                              {"policy.graph.parallelism", Int(3)},
                              {"policy.graph.errors.count", Int(2)}};
  EXPECT_EQ(walk.Attributes, want);
  EXPECT_EQ(walk.Error, "one or more nodes failed during graph walk");

  const SpanRecord& oexp = Only(spans, "policy.node.expand.policy", "o");
  // Order matters in this comparison: key, kind, the node's own attributes, then the count, known
  // only once Expand has returned.
  std::vector<Attribute> oexpWant{{"policy.node.key", Str("o")},
                                  {"policy.node.kind", Str("full")},
                                  {"policy.name", Str("p")},
                                  {"policy.rank", Int(2)},
                                  {"policy.node.expand.subgraph.nodes.count", Int(1)}};
  EXPECT_EQ(oexp.Attributes, oexpWant);
  EXPECT_FALSE(oexp.Error);
  // The owner's subgraph failed, so it never ran a second time.
  EXPECT_EQ(tracer.Named("policy.node.execute").size(), 2u);

  const SpanRecord& sexec = Only(spans, "policy.node.execute", "s");
  EXPECT_EQ(sexec.Attributes, (std::vector<Attribute>{{"policy.node.key", Str("s")}}));
  EXPECT_EQ(sexec.Error, "inner failed");
  std::vector<SpanRecord> own = tracer.Named("inner.own");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Parent, sexec.Id);

  const SpanRecord& pexp = Only(spans, "policy.node.expand", "plain");
  // Without a returned graph the count is left out, not set to 0.
  EXPECT_EQ(pexp.Find("policy.node.expand.subgraph.nodes.count"), nullptr);
  const SpanRecord& pexec = Only(spans, "policy.node.execute", "plain");
  EXPECT_FALSE(pexec.Error);

  const SpanRecord& bexp = Only(spans, "policy.node.expand", "bad");
  EXPECT_EQ(bexp.Error, "expand failed");

  for (const SpanRecord& s : spans) {
    EXPECT_TRUE(s.Ended) << s.Name;
    if (s.Name.starts_with("policy.node.")) {
      // Holds for "s" too: its span is a sibling of its owner's, not a child.
      EXPECT_EQ(s.Parent, walk.Id) << s.Name;
    }
  }
  // caller, walk, three expand spans, the execute spans of s and plain, and s's own span.
  EXPECT_EQ(spans.size(), 8u);
}

TEST(WalkSpans, SuccessfulWalkHasNoErrorStatus) {
  trace::RecordingTracer tracer;
  TestGraph g;
  ASSERT_FALSE(g.AddNode("a", testing::Noop()));
  // No options given, so the parallelism recorded is the default of 4.
  EXPECT_TRUE(g.Walk(trace::Context().WithTracer(&tracer), nullptr).empty());
  std::vector<SpanRecord> spans = tracer.Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].Name, "policy.graph.walk");
  ASSERT_NE(spans[0].Find("policy.graph.parallelism"), nullptr);
  EXPECT_EQ(*spans[0].Find("policy.graph.parallelism"), Int(4));
  EXPECT_EQ(spans[0].Find("policy.graph.errors.count"), nullptr);
  EXPECT_FALSE(spans[0].Error);
  EXPECT_EQ(spans[1].Name, "policy.node.execute");
  EXPECT_EQ(spans[1].Parent, spans[0].Id);
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework::graph
