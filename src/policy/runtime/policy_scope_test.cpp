/*
 * Drives policy scopes by hand and checks what comes out at the other end. Most tests append
 * diagnostics and block results, raise results, commit into a store and then read it, either with
 * Snapshot, which leaves the details in place, or with TakeAll, which empties the store. Others go
 * through a commit node and an EvaluationData, which keeps scopes by the address of an identity
 * object and closes into one ordered list of details. The first tests pin the short names and span
 * attributes. Everything runs on one thread, so the expected orders come from sorting and not from
 * timing.
 */
#include "policy/runtime/policy_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "policy/lang/sensitive.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/scope_ref.h"
#include "policy/runtime/span_attrs.h"
#include "value/value.h"

namespace ovpolicy::policy::runtime {
namespace {

using types::EvaluateResult;

TEST(PolicyShortNameTest, CutsAfterTheFilePath) {
  struct Case {
    std::string address, file, want;
  };
  // The file path decides the cut when it is a prefix of the address, so the colon inside "/x/a:b"
  // does no harm. With an empty or different file the rows expect the cut after the first colon,
  // which is why "C:/p/..." keeps "/p/a.policy.vyr:" in its result. An address without a colon
  // comes back whole.
  const Case cases[] = {
      {"policies/a.policy.vyr:resource_policy.t.n", "policies/a.policy.vyr", "resource_policy.t.n"},
      {"/x/a:b/p.policy.vyr:resource_policy.t.n", "/x/a:b/p.policy.vyr", "resource_policy.t.n"},
      {"C:/p/a.policy.vyr:resource_policy.t.n", "", "/p/a.policy.vyr:resource_policy.t.n"},
      {"policies/a.policy.vyr:resource_policy.t.n", "", "resource_policy.t.n"},
      {"other.vyr:resource_policy.t.n", "policies/a.policy.vyr", "resource_policy.t.n"},
      {"system.file", "", "system.file"},
  };
  for (const Case& c : cases) EXPECT_EQ(PolicyShortName(c.address, c.file), c.want) << c.address;
}

TEST(ValueResultAttrsTest, TypeThenTheFirstThatApplies) {
  using A = std::vector<trace::Attribute>;
  auto list = value::ListVal({value::StringVal("a")});
  // The list is dereferenced in the table below, so the test has to stop here if it could not be
  // made.
  ASSERT_TRUE(list.has_value());
  struct Case {
    const char* what;
    value::TypedValue v;
    A want;
  };
  // Each value yields its type and at most one further attribute, and the vectors compare in
  // order. The rows with two candidates fix the precedence: a marked list reports the mark and no
  // length, and a marked null reports null and no mark. A bool has nothing beyond its type.
  const Case cases[] = {
      {"invalid", InvalidValue(), A{{"p.nil", true}}},
      {"unknown string", value::UnknownVal(value::ValueType::String()),
       A{{"p.type", std::string("string")}, {"p.unknown", true}}},
      {"string", value::StringVal("abc"),
       A{{"p.type", std::string("string")}, {"p.length", std::int64_t{3}}}},
      {"marked list", list->Mark(lang::Sensitive()),
       A{{"p.type", std::string("list of string")}, {"p.marked", true}}},
      {"marked null", value::NullVal(value::ValueType::Bool()).Mark(lang::Sensitive()),
       A{{"p.type", std::string("bool")}, {"p.null", true}}},
      {"list", *list, A{{"p.type", std::string("list of string")}, {"p.length", std::int64_t{1}}}},
      {"bool", value::True(), A{{"p.type", std::string("bool")}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ValueResultAttrs("p", c.v), c.want) << c.what;
}

TEST(SourceLocationAttrsTest, FileLineColumn) {
  vyr::Range r{"a.vyr", {3, 4, 10}, {3, 9, 15}};
  EXPECT_EQ(SourceLocationAttrs("x.source", r),
            (std::vector<trace::Attribute>{{"x.source.file", std::string("a.vyr")},
                                           {"x.source.line", std::int64_t{3}},
                                           {"x.source.column", std::int64_t{4}}}));
}

// The scope of the policy at `addr`, whose file is the part before the last ":".
std::shared_ptr<PolicyScope> Scope(std::string addr = "p/a.policy.vyr:resource_policy.t.n") {
  // The file has to be cut out before `addr` is moved into the scope below. Searching from the
  // right keeps "dir/a:b/p.policy.vyr" whole for an address with a colon in a directory.
  std::string file = addr.substr(0, addr.rfind(':'));
  return std::make_shared<PolicyScope>(std::make_shared<Context>(Context::Init{}), std::move(addr),
                                       std::move(file),
                                       PolicyTarget{types::PolicyType::ResourcePolicy, "t", "n"});
}

// The summary is what the tests tell diagnostics apart by; the severity is a warning throughout.
vyr::DiagnosticPtr D(std::string summary) {
  return vyr::MakeDiagnostic(vyr::DiagWarning, std::move(summary), "");
}

TEST(PolicyScopeTest, CommitOrdersBlocksByIndexAndDiagnosticsByNode) {
  auto scope = Scope();
  // Nodes report in the order they happen to finish.
  scope->AppendDiagnostics({D("e1 a"), D("e1 b")}, ScopeNode::Enforce(1));
  // Block 1 reports ahead of block 0, so arrival order and index order differ and the commit has
  // to sort.
  scope->AppendBlockResult(1, EvaluateResult::Deny, false, "", {}, std::nullopt, nullptr);
  scope->AppendDiagnostic(D("e0"), ScopeNode::Enforce(0));
  // A null diagnostic is dropped, so the expected list below has six entries and no null that
  // reading `Summary` would dereference.
  scope->AppendDiagnostic(nullptr, ScopeNode::Enforce(0));
  scope->AppendBlockResult(0, EvaluateResult::Allow, true, "ok", {}, std::nullopt, nullptr);
  scope->AppendDiagnostic(D("filter"), ScopeNode::Filter());
  scope->AppendDiagnostic(D("local 1"), ScopeNode::Local(1));
  scope->AppendDiagnostic(D("local 0"), ScopeNode::Local(0));
  // The Deny that came with block 1 was recorded for that block only; the policy's own result is
  // still Allow until this call.
  scope->SetResult(EvaluateResult::Deny);
  scope->SetResult(EvaluateResult::Unknown);  // never lowered

  PolicyDetailStore store;
  scope->Commit(store);
  auto details = store.Snapshot();
  ASSERT_EQ(details.size(), 1u);
  const PolicyEvaluationDetail& d = details[0];
  // The detail carries the short address, although the store files it under the absolute one.
  EXPECT_EQ(d.Address, "resource_policy.t.n");
  EXPECT_EQ(d.File, "p/a.policy.vyr");
  EXPECT_EQ(d.Target.Label, "t");
  EXPECT_EQ(d.Result, EvaluateResult::Deny);
  ASSERT_EQ(d.EnforceResults.size(), 2u);
  EXPECT_EQ(d.EnforceResults[0].EnforceIndex, 0);
  EXPECT_EQ(d.EnforceResults[0].Message, "ok");
  EXPECT_EQ(d.EnforceResults[1].EnforceIndex, 1);
  std::vector<std::string> summaries;
  for (const auto& diag : d.Diagnostics) summaries.push_back(diag->Summary);
  // Kinds sort as Local 0, Filter 1, Enforce 2, then by index, so the last reported "local 0"
  // comes first. "e1 a" and "e1 b" have equal nodes and must stay in the order they were appended.
  EXPECT_EQ(summaries,
            (std::vector<std::string>{"local 0", "local 1", "filter", "e0", "e1 a", "e1 b"}));
  // Without enforce blocks nothing set the metadata.
  EXPECT_FALSE(d.DefRange.has_value());
  EXPECT_FALSE(d.PolicySetEnforcement.has_value());
  EXPECT_EQ(d.PolicySetName, "");
}

TEST(PolicyScopeTest, ManyDiagnosticsAreOrderedByNodeAndKeepTheirOrderWithinOne) {
  // Few are sorted one way, many another: both orders are checked.
  for (int perNode : {1, 10}) {
    auto scope = Scope();
    std::vector<std::string> want;
    // Nodes report from 2 down to 0. With ten each, "2.0" to "2.9" arrive first but must end up
    // last, still counting upwards; a sort that is not stable could shuffle them.
    for (int node = 2; node >= 0; --node) {
      for (int i = 0; i < perNode; ++i) {
        scope->AppendDiagnostic(D(std::to_string(node) + "." + std::to_string(i)),
                                ScopeNode::Enforce(node));
      }
    }
    for (int node = 0; node <= 2; ++node) {
      for (int i = 0; i < perNode; ++i)
        want.push_back(std::to_string(node) + "." + std::to_string(i));
    }
    // An order neither rising nor falling, so simply reversing the blocks would not pass.
    for (int index : {2, 0, 1}) {
      scope->AppendBlockResult(index, EvaluateResult::Allow, true, "", {}, std::nullopt, nullptr);
    }
    PolicyDetailStore store;
    scope->Commit(store);
    // TakeAll empties the store, so the `at(0)` after the second commit can only see the second
    // detail.
    const PolicyEvaluationDetail d = store.TakeAll().at(0);
    std::vector<std::string> summaries;
    for (const auto& diag : d.Diagnostics) summaries.push_back(diag->Summary);
    EXPECT_EQ(summaries, want) << perNode;
    ASSERT_EQ(d.EnforceResults.size(), 3u);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(d.EnforceResults[static_cast<std::size_t>(i)].EnforceIndex, i);
    // What was committed is handed over; a later commit records only what came after.
    scope->AppendDiagnostic(D("late"), ScopeNode::Filter());
    scope->Commit(store);
    const PolicyEvaluationDetail later = store.TakeAll().at(0);
    // One diagnostic shows that the first commit moved the earlier ones out of the scope instead
    // of copying them.
    ASSERT_EQ(later.Diagnostics.size(), 1u);
    EXPECT_EQ(later.Diagnostics[0]->Summary, "late");
    EXPECT_TRUE(later.EnforceResults.empty());
  }
}

// A block's last report raises the policy's result, never lowering it, and keeps the block's
// own result apart; appending a block alone leaves the policy's result as it is.
TEST(PolicyScopeTest, ABlocksLastReportOnlyRaisesThePolicysResult) {
  struct Case {
    std::vector<EvaluateResult> raises;
    EvaluateResult want;
  };
  // The last row raises Unknown, Error, Deny and expects Error: the worst result stands wherever
  // it comes in the sequence, not the latest one. The empty row shows that a scope starts at
  // Allow.
  const std::vector<Case> cases = {
      {{}, EvaluateResult::Allow},
      {{EvaluateResult::Deny}, EvaluateResult::Deny},
      {{EvaluateResult::Deny, EvaluateResult::Allow}, EvaluateResult::Deny},
      {{EvaluateResult::Unknown, EvaluateResult::Error, EvaluateResult::Deny},
       EvaluateResult::Error},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    auto scope = Scope();
    int index = 0;
    for (EvaluateResult r : cases[c].raises) {
      // Each block's own result is Unknown whatever it raises, so a mix-up of the two arguments
      // would show in the checks on `EnforceResults`.
      scope->RaiseAndAppendBlockResult(r, index++, EvaluateResult::Unknown, false, "m", {},
                                       std::nullopt, nullptr);
    }
    // `index` now equals the number of raises, so this block sorts last and `back()` finds it
    // below. If a plain append raised the result, the empty row would no longer end at Allow.
    scope->AppendBlockResult(index, EvaluateResult::SetupError, false, "", {}, std::nullopt,
                             nullptr);
    EXPECT_EQ(scope->Result(), cases[c].want) << c;
    PolicyDetailStore store;
    scope->Commit(store);
    const PolicyEvaluationDetail d = store.Snapshot().at(0);
    EXPECT_EQ(d.Result, cases[c].want) << c;
    // Stops the test before the loop indexes blocks that might not be there.
    ASSERT_EQ(d.EnforceResults.size(), cases[c].raises.size() + 1) << c;
    for (std::size_t i = 0; i < cases[c].raises.size(); ++i) {
      EXPECT_EQ(d.EnforceResults[i].Result, EvaluateResult::Unknown) << c;
      EXPECT_EQ(d.EnforceResults[i].Message, "m") << c;
    }
    EXPECT_EQ(d.EnforceResults.back().Result, EvaluateResult::SetupError) << c;
  }
}

TEST(PolicyScopeTest, FilterAndMetadataOnlyRaise) {
  auto scope = Scope();
  EXPECT_EQ(scope->FilterResult(), EvaluateResult::Allow);
  scope->SetFilterResult(EvaluateResult::Deny);
  scope->SetFilterResult(EvaluateResult::Allow);
  EXPECT_EQ(scope->FilterResult(), EvaluateResult::Deny);
  // The filter result is kept apart: a filter at Deny leaves the policy's result at Allow.
  EXPECT_EQ(scope->Result(), EvaluateResult::Allow);
  // The metadata call also raises the result, here from Allow to Error.
  scope->SetMetadata(vyr::Range{"a", {1, 1, 0}, {1, 2, 1}}, "base",
                     types::EnforcementLevel::Advisory, EvaluateResult::Error);
  EXPECT_EQ(scope->Result(), EvaluateResult::Error);
  PolicyDetailStore store;
  scope->Commit(store);
  auto d = store.Snapshot().at(0);
  EXPECT_EQ(d.PolicySetName, "base");
  EXPECT_EQ(d.PolicySetEnforcement, types::EnforcementLevel::Advisory);
  EXPECT_TRUE(d.DefRange.has_value());
}

TEST(PolicyCommitNodeTest, KeySpanAndRecordUnderTheAbsoluteAddress) {
  auto scope = Scope("dir/a:b/p.policy.vyr:resource_policy.t.n");
  auto node = NewPolicyCommitNode(scope->Addr(), scope);
  // The key is the whole absolute address plus ".commit", including the colon in the directory;
  // only the recorded detail uses the short form.
  EXPECT_EQ(node->Key(), "dir/a:b/p.policy.vyr:resource_policy.t.n.commit");
  EXPECT_EQ(node->SpanAttributes(),
            (std::vector<trace::Attribute>{
                {"policy.node.address", std::string("dir/a:b/p.policy.vyr:resource_policy.t.n")},
                {"policy.node.kind.short", std::string("commit")}}));
  EvaluationData data(EvaluationOptions{});
  EXPECT_FALSE(node->Execute(trace::Context(), &data).has_value());
  auto details = data.CloseWithDetails();
  // Just the policy's detail: no file diagnostics were appended, so there is no "system.file"
  // entry.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Address, "resource_policy.t.n");
}

TEST(PolicyCommitNodeTest, ASharedSubgraphsCommitLetsGoOfTheScopeTheEvaluationKept) {
  const int policy = 0;  // the identity the shared subgraph's nodes know their policy by
  // Holds the same value as `policy`, so only its address can tell the two apart.
  const int other = 0;
  EvaluationData data(EvaluationOptions{});
  auto scope = Scope("p/a.policy.vyr:resource_policy.t.n");
  scope->AppendDiagnostic(D("kept in the detail"), ScopeNode::Filter());
  // A weak pointer sees the scope's end without prolonging it. The scope is then moved into
  // `data`, since a reference left in the test would keep it from expiring.
  const std::weak_ptr<PolicyScope> watch = scope;
  data.SetPolicyScope(&policy, std::move(scope));
  data.SetPolicyScope(&other, Scope("p/a.policy.vyr:resource_policy.t.o"));
  auto node =
      NewPolicyCommitNode("p/a.policy.vyr:resource_policy.t.n", ScopeRef::ForPolicy(&policy));
  EXPECT_FALSE(node->Execute(trace::Context(), &data).has_value());
  // The node must commit before it releases: the scope is gone here, yet its diagnostic is still
  // found in the detail below.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(data.PolicyScopeOf(&policy), nullptr);
  EXPECT_NE(data.PolicyScopeOf(&other), nullptr);  // another policy's scope stays
  auto details = data.CloseWithDetails();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Address, "resource_policy.t.n");
  ASSERT_EQ(details[0].Diagnostics.size(), 1u);
  EXPECT_EQ(details[0].Diagnostics[0]->Summary, "kept in the detail");

  // A node with a fixed scope leaves it to the nodes that hold it.
  auto fixed = Scope("p/b.policy.vyr:resource_policy.t.n");
  EvaluationData second(EvaluationOptions{});
  EXPECT_FALSE(NewPolicyCommitNode(fixed->Addr(), fixed)->Execute(trace::Context(), &second));
  // The temporary node and its copy of the pointer ended with the previous statement, so a count
  // of 1 means that the evaluation kept no reference either.
  EXPECT_EQ(fixed.use_count(), 1);
  EXPECT_EQ(second.CloseWithDetails().size(), 1u);
}

TEST(EvaluationDataTest, ManyKeptScopesAreEachFoundReplacedAndLetGoOf) {
  // More policies than the evaluation keeps in its short list, each known by its identity.
  constexpr int kPolicies = 30;
  // Sized once and never grown, because the elements' addresses are the identities and a
  // reallocation would change them.
  std::vector<int> policies(kPolicies);
  EvaluationData data(EvaluationOptions{});
  std::vector<std::weak_ptr<PolicyScope>> watch;
  for (int i = 0; i < kPolicies; ++i) {
    auto scope = Scope("p/a.policy.vyr:resource_policy.t.n" + std::to_string(i));
    watch.push_back(scope);
    data.SetPolicyScope(&policies[i], std::move(scope));
  }
  // Every third let go of, the first ones among them; the others stay where they were.
  for (int i = 0; i < kPolicies; i += 3) data.ReleasePolicyScope(&policies[i]);
  // Ten scopes, 0, 3 and so on up to 27, were released and must be both unfindable and destroyed.
  // The other twenty must still answer to their own identity with their own address.
  for (int i = 0; i < kPolicies; ++i) {
    PolicyScope* kept = data.PolicyScopeOf(&policies[i]);
    if (i % 3 == 0) {
      EXPECT_EQ(kept, nullptr) << i;
      EXPECT_TRUE(watch[i].expired()) << i;
    } else {
      ASSERT_NE(kept, nullptr) << i;
      EXPECT_EQ(kept->Addr(), "p/a.policy.vyr:resource_policy.t.n" + std::to_string(i));
    }
  }
  // A scope kept again replaces the one before, which is let go of; a freed place is taken.
  data.SetPolicyScope(&policies[1], Scope("p/a.policy.vyr:resource_policy.t.again"));
  // Policy 1 still had a scope to replace, while policy 0 had been released, so this call covers
  // keeping one anew.
  data.SetPolicyScope(&policies[0], Scope("p/a.policy.vyr:resource_policy.t.back"));
  EXPECT_TRUE(watch[1].expired());
  EXPECT_EQ(data.PolicyScopeOf(&policies[1])->Addr(), "p/a.policy.vyr:resource_policy.t.again");
  EXPECT_EQ(data.PolicyScopeOf(&policies[0])->Addr(), "p/a.policy.vyr:resource_policy.t.back");
  // Index 29 is not a multiple of three, so its scope was never released; changes near the front
  // must not lose it.
  EXPECT_EQ(data.PolicyScopeOf(&policies[kPolicies - 1])->Addr(),
            "p/a.policy.vyr:resource_policy.t.n" + std::to_string(kPolicies - 1));
  // Letting go of what is not kept changes nothing.
  const int stranger = 0;
  data.ReleasePolicyScope(&stranger);
  EXPECT_NE(data.PolicyScopeOf(&policies[2]), nullptr);
}

TEST(CloseWithDetailsTest, PoliciesByAbsoluteAddressThenSystemFile) {
  EvaluationData data(EvaluationOptions{});
  for (const char* addr :
       {"p/b.policy.vyr:resource_policy.t.n", "p/a.policy.vyr:resource_policy.t.z",
        "p/a.policy.vyr:provider_policy.t.n"}) {
    // The temporary scope dies right after the commit, so the store's detail cannot depend on it.
    Scope(addr)->Commit(data.Store());
  }
  data.AppendFileDiagnostics({});
  data.AppendFileDiagnostics({D("only a warning")});
  auto details = data.CloseWithDetails();
  std::vector<std::string> addrs;
  for (const auto& d : details) addrs.push_back(d.Address);
  // Sorting uses the absolute address: "p/a...t.z" comes before "p/b...t.n", although the short
  // names alone would sort the other way round. Both calls for file diagnostics end in a single
  // "system.file" entry, placed last.
  EXPECT_EQ(addrs, (std::vector<std::string>{"provider_policy.t.n", "resource_policy.t.z",
                                             "resource_policy.t.n", "system.file"}));
  // A warning alone does not worsen the file entry's result.
  EXPECT_EQ(details.back().Result, EvaluateResult::Allow);
  EXPECT_EQ(details.back().Diagnostics.size(), 1u);
  EXPECT_EQ(details.back().File, "");
}

TEST(PolicyDetailStoreTest, TakeMovesEveryDetailOutInKeyOrder) {
  PolicyDetailStore store;
  for (const char* key : {"b:resource_policy.t.y", "a:resource_policy.t.x"}) {
    PolicyEvaluationDetail d;
    d.Address = key;
    d.Diagnostics.Append(D(key));
    EnforceBlockResult block;
    block.Message = std::string("m ") + key;
    d.EnforceResults.push_back(std::move(block));
    // The key is passed apart from the detail; `Address` repeats it here only so that the order
    // can be read back.
    store.Record(key, std::move(d));
  }
  // A detail recorded again under its key replaces the first.
  PolicyEvaluationDetail replaced;
  replaced.Address = "again";
  store.Record("c:resource_policy.t.z", PolicyEvaluationDetail{});
  store.Record("c:resource_policy.t.z", std::move(replaced));
  const auto taken = store.TakeAll();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].Address, "a:resource_policy.t.x");
  ASSERT_EQ(taken[0].Diagnostics.size(), 1u);
  EXPECT_EQ(taken[0].Diagnostics[0]->Summary, "a:resource_policy.t.x");
  EXPECT_EQ(taken[1].EnforceResults.at(0).Message, "m b:resource_policy.t.y");
  EXPECT_EQ(taken[2].Address, "again");
  // Both ways of reading must find the store empty after a take.
  EXPECT_TRUE(store.TakeAll().empty());
  EXPECT_TRUE(store.Snapshot().empty());
}

TEST(PolicyDetailStoreTest, ManyDetailsComeOutInKeyOrderTheLastOfAKeyStanding) {
  PolicyDetailStore store;
  // Adding 100 keeps the numbers at three digits, so text order equals number order; with bare
  // numbers "n10" would sort before "n2".
  auto keyOf = [](int i) { return "p:resource_policy.t.n" + std::to_string(100 + i); };
  // Recorded in falling key order; every fifth key once more, later, under a text shared with
  // the caller.
  for (int i = 39; i >= 0; --i) {
    PolicyEvaluationDetail d;
    d.Address = keyOf(i);
    store.Record(keyOf(i), std::move(d));
  }
  for (int i = 0; i < 40; i += 5) {
    PolicyEvaluationDetail d;
    d.Address = "again " + keyOf(i);
    // Uses the overload that takes a shared key. It must match equal text recorded as a plain
    // string: 48 records are made, but 40 details come out.
    store.Record(std::make_shared<const std::string>(keyOf(i)), std::move(d));
  }
  // The snapshot has to come first, as taking leaves nothing to copy.
  const auto snapshot = store.Snapshot();
  const auto taken = store.TakeAll();
  ASSERT_EQ(taken.size(), 40u);
  ASSERT_EQ(snapshot.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(taken[i].Address, i % 5 == 0 ? "again " + keyOf(i) : keyOf(i)) << i;
    EXPECT_EQ(snapshot[i].Address, taken[i].Address) << i;
  }
  EXPECT_TRUE(store.TakeAll().empty());
}

// Details recorded in any order, keys recorded again among them, come out as a map of the last
// detail per key would list them, however many there are and in whatever order they came.
TEST(PolicyDetailStoreTest, DetailsComeOutAsTheLastPerKeyInKeyOrder) {
  struct Case {
    const char* name;
    std::vector<int> keys;  // in the order recorded
  };
  std::vector<int> rising, mixed, late;
  for (int i = 0; i < 30; ++i) rising.push_back(i);
  // 37 and 23 share no factor, so any 23 steps in a row visit each key once: 0, 14, 5, 19 and so
  // on. Sixty steps record every key two or three times.
  for (int i = 0; i < 60; ++i) mixed.push_back((i * 37) % 23);  // repeats, out of order
  for (int i = 0; i < 20; ++i) late.push_back(i);
  // Key 3 is recorded three times in all, at positions 3, 20 and 25, so its detail must end in
  // "#25". Keys 24 and 25 are new, which makes 22 details.
  late.insert(late.end(), {3, 25, 0, 19, 24, 3});  // again and beyond, once many are in
  const std::vector<Case> cases = {
      {"none", {}},     {"one", {7}},   {"falling", {3, 2, 1, 0}}, {"rising", rising},
      {"mixed", mixed}, {"late", late}, {"twice", {5, 5}},         {"few", {2, 0, 2, 1}},
  };
  auto keyOf = [](int i) { return "p:resource_policy.t.n" + std::to_string(100 + i); };
  for (const Case& c : cases) {
    PolicyDetailStore store;
    std::map<std::string, std::string> model;
    for (std::size_t n = 0; n < c.keys.size(); ++n) {
      PolicyEvaluationDetail d;
      // The position makes each record distinct. For "few", keys 2, 0, 2, 1, the expected order is
      // "n100 #1", "n101 #3", "n102 #2".
      d.Address = keyOf(c.keys[n]) + " #" + std::to_string(n);
      // Assignment through `[]` overwrites, which gives the model the same rule that the last
      // record of a key stands.
      model[keyOf(c.keys[n])] = d.Address;
      store.Record(keyOf(c.keys[n]), std::move(d));
    }
    std::vector<std::string> want;
    for (const auto& [key, address] : model) want.push_back(address);
    std::vector<std::string> snapshot, taken;
    for (const auto& d : store.Snapshot()) snapshot.push_back(d.Address);
    for (const auto& d : store.TakeAll()) taken.push_back(d.Address);
    EXPECT_EQ(snapshot, want) << c.name;
    EXPECT_EQ(taken, want) << c.name;
    EXPECT_TRUE(store.TakeAll().empty()) << c.name;
    // A store taken from serves again from the start.
    store.Record(keyOf(1), PolicyEvaluationDetail{});
    store.Record(keyOf(0), PolicyEvaluationDetail{});
    EXPECT_EQ(store.TakeAll().size(), 2u) << c.name;
  }
}

// Keeps only the first block result and marks the detail.
void KeepFirstBlock(PolicyEvaluationDetail& d) {
  // The minimum keeps an empty list empty; a plain `resize(1)` would add a made-up block result.
  d.EnforceResults.resize(std::min<std::size_t>(d.EnforceResults.size(), 1));
  d.PolicySetName = "trimmed";
}

TEST(PolicyDetailStoreTest, AStoreWithATrimKeepsEachDetailTrimmed) {
  PolicyDetailStore store(KeepFirstBlock);
  PolicyEvaluationDetail d;
  d.Address = "resource_policy.t.n";
  d.EnforceResults.resize(3);
  d.EnforceResults[0].Message = "first";
  store.Record("a:resource_policy.t.n", std::move(d));
  const auto taken = store.TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Address, "resource_policy.t.n");
  EXPECT_EQ(taken[0].PolicySetName, "trimmed");
  ASSERT_EQ(taken[0].EnforceResults.size(), 1u);
  EXPECT_EQ(taken[0].EnforceResults[0].Message, "first");

  // An evaluation hands its trim to its store.
  EvaluationOptions opts;
  opts.TrimDetail = KeepFirstBlock;
  EvaluationData data(std::move(opts));
  // This scope has no blocks, so the changed set name is the only trace the trim leaves.
  Scope("p/a.policy.vyr:resource_policy.t.n")->Commit(data.Store());
  EXPECT_EQ(data.CloseWithDetails().at(0).PolicySetName, "trimmed");
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
