/*
 * Tests parsed policies and the graph nodes built from them: how a policy expands into a graph,
 * which addresses and span attributes its parts report, and what locals, filters, enforce blocks
 * and commits leave behind when they run. Each case parses its policy text through Read. Those
 * that evaluate something make an EvaluationData, run the nodes by hand or through
 * testing::WalkFixture, and then look at the scope, the recorded spans or the closed details.
 * CloseWithDetails comes after the nodes have run, because it hands back what they stored.
 */
#include "policy/runtime/policy_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/runtime/enforce_expression.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/filter_expression.h"
#include "policy/runtime/policy_graph.h"
#include "policy/runtime/policy_scope.h"
#include "policy/runtime/testing/policy_fixture.h"
#include "trace/recording_tracer.h"
#include "trace/span.h"
#include "value/value.h"

namespace ovpolicy::policy::runtime {
namespace {

using testing::ReadPolicyFixture;
using types::EvaluateResult;

// Parses under a fixed file and directory, which is why expected policy addresses start with
// "policies/a.policy.vyr" and set-level ones with "policies". The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value, so a test goes on after
// a parse error; several assert the policy count before indexing.
testing::PolicyFixture Read(std::string_view src) {
  auto f = ReadPolicyFixture(src, "policies/a.policy.vyr", "policies");
  EXPECT_FALSE(f.Diags.HasErrors()) << f.Diags.Error();
  return f;
}

// Gives an evaluation whose attributes and metadata are empty objects. The caller owns it and
// passes the raw pointer to nodes, so it has to outlive each Execute call.
std::unique_ptr<EvaluationData> Data() {
  EvaluationOptions opts;
  opts.Attrs = value::EmptyObjectVal();
  opts.Meta = value::EmptyObjectVal();
  return NewEvaluationData(std::move(opts));
}

// Keeps the order of the attributes, so comparing the result checks order as well as names. Values
// such as source lines and columns are left out of the comparison.
std::vector<std::string> Keys(const std::vector<trace::Attribute>& attrs) {
  std::vector<std::string> out;
  for (const auto& a : attrs) out.push_back(a.Key);
  return out;
}

TEST(PolicyNode, AnEvaluationThatKeepsNoGraphsExpandsAGraphOfItsOwn) {
  auto f = Read(
      "resource_policy \"t\" \"n\" {\n  locals {\n    x = 1\n  }\n"
      "  filter = local.x == 1\n  enforce {\n    condition = local.x == 1\n  }\n}\n");
  ASSERT_EQ(f.Policies.size(), 1u);
  const auto& policy = static_cast<const PolicyNodeBase&>(*f.Policies[0]);
  // Each call expands the same policy in a fresh evaluation that is destroyed when the lambda
  // returns. Only the graph gets out, so a graph has to stay usable after its evaluation is gone.
  auto expand = [&](bool keep) {
    EvaluationOptions opts;
    opts.KeepPolicyGraphs = keep;
    auto data = NewEvaluationData(std::move(opts));
    EvaluationData* node = data.get();
    auto out = policy.Expand(trace::Context(), node);
    EXPECT_FALSE(out.Err.has_value());
    // The scope is looked up by the policy's address in memory, and before the evaluation is
    // closed.
    EXPECT_NE(node->PolicyScopeOf(&policy), nullptr);
    data->CloseWithDetails();
    return out.Shared;
  };
  // Both unkept graphs are held at the same time, so the inequality below cannot be upset by a
  // second graph reusing the memory of the first.
  const auto own = expand(false);
  const auto another = expand(false);
  const auto kept = expand(true);
  ASSERT_TRUE(own && another && kept);
  // Kept evaluations share the policy's graph; the others have one each, alike.
  EXPECT_EQ(expand(true), kept);
  EXPECT_EQ(kept, policy.SharedGraph().Graph);
  EXPECT_NE(own, kept);
  EXPECT_NE(own, another);
  // The pointers differ but the node keys agree, which shows that a graph of its own has the same
  // nodes as the shared one.
  EXPECT_EQ(own->Keys(), kept->Keys());
  EXPECT_EQ(another->Keys(), kept->Keys());
  EXPECT_EQ(own->Keys().size(), 4u);  // the local, the filter, the block, the commit
}

TEST(PolicyNode, SpanAttributesOfAResourcePolicyInOrder) {
  auto f = Read("resource_policy \"t\" \"n\" {\n}\n");
  ASSERT_EQ(f.Policies.size(), 1u);
  // The whole vector is compared, so a changed key, value or position fails. The address is the
  // file path, a colon, then kind, type and name joined by dots.
  std::vector<trace::Attribute> want{
      {"policy.node.address", std::string("policies/a.policy.vyr:resource_policy.t.n")},
      {"policy.kind", std::string("resource_policy")},
      {"policy.resource.type", std::string("t")},
      {"policy.name", std::string("n")}};
  EXPECT_EQ(f.Policies[0]->SpanAttributes(), want);
  EXPECT_EQ(f.Policies[0]->SpanNameSuffix(), "resource_policy");
}

TEST(PolicyNode, KindTextsAndOwnLocalAddresses) {
  // The name x is declared three times, once in each policy and once at file level, so only the
  // address prefix and the scope text can tell the locals apart.
  auto f = Read(
      "provider_policy \"avo\" \"p\" {\n  locals {\n    x = 1\n  }\n}\n"
      "module_policy \"./m\" \"m\" {\n  locals {\n    x = 1\n  }\n}\n"
      "locals {\n  x = 1\n}\n");
  ASSERT_EQ(f.Policies.size(), 2u);
  // One row for each policy, in source order. The module address looks odd because the source
  // "./m" follows the joining dot: "module_policy" + "." + "./m" + "." + "m" gives
  // "module_policy../m.m".
  struct Row {
    std::string label, suffix, local, scope;
  } rows[] = {
      {"policy.provider.type", "provider_policy",
       "policies/a.policy.vyr:provider_policy.avo.p:local.x", "provider_policy"},
      {"policy.module.source", "module_policy", "policies/a.policy.vyr:module_policy../m.m:local.x",
       "module_policy"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& p = *f.Policies[i];
    // Index 2 is the attribute whose key changes with the kind of policy.
    EXPECT_EQ(p.SpanAttributes()[2].Key, rows[i].label);
    EXPECT_EQ(p.SpanNameSuffix(), rows[i].suffix);
    // The address the policy computes for a name and the one stored in the parsed local have to be
    // the same text, or a reference would not match its declaration.
    EXPECT_EQ(p.AbsoluteLocalAddr(addrs::Local("x")), rows[i].local);
    EXPECT_EQ(p.GetLocals()[0]->Address.String(), rows[i].local);
    EXPECT_EQ(p.GetLocals()[0]->ScopeText(), rows[i].scope);
  }
  ASSERT_EQ(f.SetLocals.size(), 1u);
  EXPECT_EQ(f.SetLocals[0]->ScopeText(), "file");
  // Names shared by the whole set are addressed by the directory alone, without the file name,
  // even when they are asked for through a policy.
  EXPECT_EQ(f.Policies[0]->AbsoluteFileLevelLocalAddr(addrs::Local("x")), "policies:local.x");
  EXPECT_EQ(f.Policies[0]->AbsoluteInputAddr(addrs::Input("i")), "policies:input.i");
  EXPECT_EQ(Keys(f.SetLocals[0]->SpanAttributes()),
            (std::vector<std::string>{
                "policy.node.address", "policy.node.kind.short", "policy.local.name",
                "policy.local.scope", "policy.local.expression.source.file",
                "policy.local.expression.source.line", "policy.local.expression.source.column"}));
}

TEST(LocalExpression, APolicyScopedLocalInTheEngineGraphIsAnError) {
  auto f = Read("resource_policy \"t\" \"n\" {\n  locals {\n    x = 1\n  }\n}\n");
  auto data = Data();
  // Runs the parsed local directly, with no scope to store its value in. This must come back as an
  // error and not as a diagnostic, since it is the graph that is built wrongly and not the policy
  // text.
  auto err = f.Policies[0]->GetLocals()[0]->Execute(trace::Context(), data.get());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(),
            "policy-scoped LocalExpression \"policies/a.policy.vyr:resource_policy.t.n:local.x\" "
            "was added to the graph without a PolicyScope wrapper");
}

TEST(LocalExpression, ASetLevelLocalStoresItsValueInTheSetContext) {
  // The second local refers to a name that is not declared, so one run covers both a good value
  // and a failed one.
  auto f = Read("locals {\n  x = \"ab\"\n  bad = local.nope\n}\n");
  auto data = Data();
  for (const auto& local : f.SetLocals) {
    // A failed expression does not make Execute return an error; the failure shows up as an
    // invalid value and a diagnostic, both checked below.
    EXPECT_FALSE(local->Execute(trace::Context(), data.get()).has_value());
  }
  auto& ctx = data->GetFileData(trace::Context(), "policies").Data->GetContext();
  auto [x, found] = ctx.GetReference(addrs::Local("x"));
  ASSERT_TRUE(found);
  EXPECT_EQ(x.AsString(), "ab");
  auto [bad, stored] = ctx.GetReference(addrs::Local("bad"));
  // The failed local is still found, holding an invalid value, so a reader can tell it from a name
  // that was never declared.
  EXPECT_TRUE(stored);
  EXPECT_TRUE(IsInvalid(bad));
  auto details = data->CloseWithDetails();
  ASSERT_EQ(details.size(), 1u);
  // No policy is involved here, so the diagnostic is reported in a detail with an address of its
  // own.
  EXPECT_EQ(details[0].Address, "system.file");
  ASSERT_EQ(details[0].Diagnostics.size(), 1u);
  EXPECT_EQ(details[0].Diagnostics[0]->Detail, "Reference local.nope does not exist.");
}

TEST(EnforceExpression, BlocksFinishingInReverseOrderAreListedByIndex) {
  auto f = Read(
      "resource_policy \"t\" \"n\" {\n  enforce {\n    condition = true\n  }\n"
      "  enforce {\n    condition = false\n  }\n}\n");
  const auto& policy = *f.Policies[0];
  auto data = Data();
  auto set = data->GetFileData(trace::Context(), "policies");
  // Builds by hand the scope that both enforce nodes and the commit node share; without a common
  // scope the commit would not see the blocks' results.
  auto scope = NewPolicyScopeForFile(*set.Data, policy.PolicyAddress(), policy.FilePath(),
                                     policy.PolicyTarget());
  const auto& conds = policy.GetConditions();
  // Block 1 is made and run before block 0, so appending order is the reverse of the index order
  // expected below.
  auto second = policy.NewEnforceNode(1, conds[1], scope);
  auto first = policy.NewEnforceNode(0, conds[0], scope);
  using Exec = framework::graph::ExecutableGraphNode<EvalNodeData>;
  // The cast to a reference throws if the node cannot be executed. Execute returns an optional
  // error, so false means success.
  ASSERT_FALSE(dynamic_cast<const Exec&>(*second).Execute(trace::Context(), data.get()));
  ASSERT_FALSE(dynamic_cast<const Exec&>(*first).Execute(trace::Context(), data.get()));
  // The commit has to run last, because it moves the collected results out of the scope into the
  // evaluation's store.
  ASSERT_FALSE(
      NewPolicyCommitNode(policy.PolicyAddress(), scope)->Execute(trace::Context(), data.get()));
  auto details = data->CloseWithDetails();
  ASSERT_EQ(details.size(), 1u);
  ASSERT_EQ(details[0].EnforceResults.size(), 2u);
  EXPECT_EQ(details[0].EnforceResults[0].EnforceIndex, 0);
  EXPECT_EQ(details[0].EnforceResults[0].Result, EvaluateResult::Allow);
  EXPECT_EQ(details[0].EnforceResults[1].EnforceIndex, 1);
  EXPECT_EQ(details[0].EnforceResults[1].Result, EvaluateResult::Deny);
  // The deny from block 1 is recorded first and the later allow from block 0 does not lift it.
  EXPECT_EQ(details[0].Result, EvaluateResult::Deny);
}

// Every diagnostic a filter or enforce node makes about an expression carries that expression
// and the evaluation context it was evaluated in, so snippets can show variable values.
TEST(EnforceExpression, NodeDiagnosticsCarryTheExpressionAndItsContext) {
  // Four null values and one false condition each cause one diagnostic, which gives the five
  // counted at the end.
  auto f = Read(
      "resource_policy \"t\" \"filter\" {\n  filter = null\n  enforce {\n    condition = true\n"
      "  }\n}\n"
      "resource_policy \"t\" \"blocks\" {\n  enforce {\n    condition = null\n  }\n"
      "  enforce {\n    condition = false\n    info_message = null\n  }\n"
      "  enforce {\n    condition = true\n    error_message = null\n  }\n}\n");
  auto data = Data();
  auto walk = testing::WalkFixture(trace::Context(), f, *data);
  ASSERT_TRUE(walk.Failed.empty());
  // Counting keeps the test from passing when the loops find no diagnostics at all.
  int seen = 0;
  for (const auto& d : walk.Details) {
    // Takes a copy and adds the blocks' diagnostics to it, since those are kept with each block
    // result and not in the policy's own list.
    vyr::Diagnostics all = d.Diagnostics;
    for (const auto& b : d.EnforceResults) all.Extend(b.Diagnostics);
    for (const auto& diag : all) {
      ++seen;
      EXPECT_NE(diag->Expression, nullptr) << diag->Summary;
      EXPECT_NE(diag->EvalContext, nullptr) << diag->Summary;
    }
  }
  // Invalid filter; Invalid condition; Condition not met, Invalid error message and Invalid
  // info message.
  EXPECT_EQ(seen, 5);
}

TEST(FilterExpression, SetsItsResultOnTheCurrentSpan) {
  auto f = Read("resource_policy \"t\" \"n\" {\n  filter = false\n}\n");
  const auto& policy = *f.Policies[0];
  auto data = Data();
  auto set = data->GetFileData(trace::Context(), "policies");
  auto scope = NewPolicyScopeForFile(*set.Data, policy.PolicyAddress(), policy.FilePath(),
                                     policy.PolicyTarget());
  auto node = policy.NewFilterNode(scope);
  // The node is dereferenced below, so a null one has to stop the test here.
  ASSERT_NE(node, nullptr);
  trace::RecordingTracer tracer;
  {
    // The inner braces end the span before the tracer is read. Execute gets the span's context,
    // which is how the filter finds the span to write on.
    trace::Span span(trace::Context().WithTracer(&tracer), "node");
    const auto& filter = dynamic_cast<const FilterExpression&>(*node);
    EXPECT_FALSE(filter.Execute(span.GetContext(), data.get()));
    // These attributes describe the node itself; the result and the diagnostics count are not
    // among them, even after the run.
    EXPECT_EQ(Keys(filter.SpanAttributes()),
              (std::vector<std::string>{
                  "policy.node.address", "policy.node.kind.short", "policy.policy.address",
                  "policy.filter.expression.source.file", "policy.filter.expression.source.line",
                  "policy.filter.expression.source.column"}));
  }
  auto spans = tracer.Named("node");
  ASSERT_EQ(spans.size(), 1u);
  ASSERT_NE(spans[0].Find("policy.filter.result"), nullptr);
  EXPECT_EQ(std::get<std::string>(*spans[0].Find("policy.filter.result")), "deny");
  EXPECT_EQ(std::get<std::int64_t>(*spans[0].Find("policy.filter.diagnostics.count")), 0);
  // The same result also reaches the scope: a filter of false gives deny in both places.
  EXPECT_EQ(scope->FilterResult(), EvaluateResult::Deny);
}

// The walker's execute span of each node carries what the node set on it when it ran.
TEST(PolicyNode, NodesSetTheirResultsOnTheirExecuteSpans) {
  // The filter reads a set-level local, so its expected "allow" also depends on that local having
  // run first.
  auto f = Read(
      "locals {\n  s = \"abc\"\n}\n"
      "resource_policy \"t\" \"n\" {\n  locals {\n    own = [1, 2]\n  }\n"
      "  filter = local.s == \"abc\"\n  enforce {\n    condition = true\n  }\n}\n");
  auto data = Data();
  trace::RecordingTracer tracer;
  auto walk = testing::WalkFixture(trace::Context().WithTracer(&tracer), f, *data);
  ASSERT_TRUE(walk.Failed.empty());
  // Finds the execute span whose key attribute matches, skipping spans without one. ADD_FAILURE is
  // used because FAIL returns without a value, which this lambda cannot do; the empty record lets
  // it return after the failure is noted.
  auto span = [&](const std::string& key) -> trace::SpanRecord {
    for (const auto& s : tracer.Named("policy.node.execute")) {
      const auto* k = s.Find("policy.node.key");
      if (k != nullptr && std::get<std::string>(*k) == key) return s;
    }
    ADD_FAILURE() << "no execute span for " << key;
    return {};
  };
  const std::string addr = "policies/a.policy.vyr:resource_policy.t.n";
  auto set = span("policies:local.s");
  ASSERT_NE(set.Find("policy.local.result.length"), nullptr);
  // The length is that of the string "abc", so 3.
  EXPECT_EQ(std::get<std::int64_t>(*set.Find("policy.local.result.length")), 3);
  EXPECT_EQ(std::get<std::int64_t>(*set.Find("policy.local.diagnostics.count")), 0);
  auto own = span(addr + ":local.own");
  ASSERT_NE(own.Find("policy.local.result.type"), nullptr);
  EXPECT_EQ(std::get<std::string>(*own.Find("policy.local.result.type")), "tuple");
  EXPECT_EQ(std::get<std::string>(*own.Find("policy.local.scope")), "resource_policy");
  auto filter = span(addr + ".filter");
  ASSERT_NE(filter.Find("policy.filter.result"), nullptr);
  EXPECT_EQ(std::get<std::string>(*filter.Find("policy.filter.result")), "allow");
  // The number in the key is the block's index, counted from zero.
  auto enforce = span(addr + ".enforce[0]");
  ASSERT_NE(enforce.Find("policy.node.kind.short"), nullptr);
  EXPECT_EQ(std::get<std::string>(*enforce.Find("policy.node.kind.short")), "enforce");
}

// The fixture writes the level first and error_message before info_message, so the expected list
// differs from source order in both places. Locals do keep source order: b comes before a, giving
// "2" and then "1".
TEST(PolicyExpressions, ListsOwnLocalsFilterBlocksThenLevel) {
  auto f = Read(
      "resource_policy \"t\" \"n\" {\n  enforcement_level = \"advisory\"\n  filter = true\n"
      "  locals {\n    b = 2\n    a = 1\n  }\n  enforce {\n    condition = 3 == 3\n"
      "    error_message = \"e\"\n    info_message = \"i\"\n  }\n}\n");
  std::vector<std::string> got;
  const std::string& src = f.File.Content->Bytes;
  for (const auto& e : PolicyExpressions(*f.Policies[0])) {
    // Cuts each expression's bytes out of the source, so string literals appear with their quotes.
    got.emplace_back(e->Range().SliceBytes(src));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2", "1", "true", "3 == 3", "\"i\"", "\"e\"",
                                           "\"advisory\""}));
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
