/*
 * Tests the reference graph between resources, the search for a circle in it, and the evaluation
 * that builds on both. The graph and evaluation tests decode resources from source text, while the
 * circle tests hand DetectCycle ready-made graphs. Evaluation results are keyed by the address of
 * each resource record, so the decoded file has to outlive the lookups.
 */
#include "test/configs/resource_attrs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test/configs/decode_testing.h"
#include "value/value.h"

namespace ovpolicy::test::configs {
namespace {

using testing::Decode;
using testing::Decoded;
using testing::Lines;

TEST(BuildDependencyGraphTest, Edges) {
  struct Case {
    const char* name;
    std::string src;
    DependencyGraph want;
  };
  // In the second case each reference is dropped by a different check: `t["b"]` has no attribute
  // step, `t.a.n` names its own resource, `t.nope` matches no key and `t` has a single step. In
  // the third, two resources share the key t.a; the later one clears the edge to t.b and leaves
  // only u.c.
  const std::vector<Case> cases = {
      {"attribute step is an edge, in reference order",
       R"(resource "t" "a" {}
resource "t" "b" {}
resource "t" "c" { attrs = { x = t.b.v, y = t.a } }
)",
       {{"t.a", {}}, {"t.b", {}}, {"t.c", {"t.b", "t.a"}}}},
      {"index step, self reference, unknown key and plain root are no edges",
       R"(resource "t" "a" { attrs = { x = t["b"], y = t.a.n, z = t.nope, w = t } }
resource "t" "b" {}
)",
       {{"t.a", {}}, {"t.b", {}}}},
      {"a later resource with the same key starts the list again",
       R"(resource "t" "a" { attrs = { x = t.b } }
resource "t" "b" {}
resource "t" "a" { attrs = { x = u.c } }
resource "u" "c" {}
)",
       {{"t.a", {"u.c"}}, {"t.b", {}}, {"u.c", {}}}},
      {"references inside templates and for expressions count",
       R"(resource "t" "a" { attrs = { s = "${u.b.name}", l = [for x in u.c.items : x] } }
resource "u" "b" {}
resource "u" "c" {}
)",
       {{"t.a", {"u.b", "u.c"}}, {"u.b", {}}, {"u.c", {}}}},
  };
  for (const auto& c : cases) {
    Decoded d = Decode(c.src);
    ASSERT_TRUE(d.Diags.empty()) << c.name << ": " << d.Diags.Error();
    // The whole map is compared, so a resource without references must still appear, with an empty
    // list.
    EXPECT_EQ(BuildDependencyGraph(d.File->Resources), c.want) << c.name;
  }
}

TEST(DetectCycleTest, Table) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* name;
    DependencyGraph graph;
    // When this is empty, the start nodes come from the graph in key order.
    Keys order;
    std::optional<Keys> want;
  };
  // In the diamond, d is reached twice, but by then it has left the current path, so it is no
  // circle. Behind a tail, the walk back along the parents stops at a, which keeps s out of the
  // result. For the self loop that walk is empty, leaving just the key and its repeat.
  const std::vector<Case> cases = {
      {"empty", {}, {}, std::nullopt},
      {"chain", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {"a", "b", "c"}, std::nullopt},
      {"diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}}, {}, std::nullopt},
      {"two nodes", {{"a", {"b"}}, {"b", {"a"}}}, {"a", "b"}, Keys{"a", "b", "a"}},
      {"two nodes from the second", {{"a", {"b"}}, {"b", {"a"}}}, {"b", "a"}, Keys{"b", "a", "b"}},
      {"three nodes", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}, {"a"}, Keys{"a", "b", "c", "a"}},
      {"circle behind a tail",
       {{"s", {"a"}}, {"a", {"b"}}, {"b", {"a"}}},
       {"s"},
       Keys{"a", "b", "a"}},
      {"self loop", {{"a", {"a"}}}, {}, Keys{"a", "a"}},
      {"order key not in graph is skipped",
       {{"a", {"b"}}, {"b", {"a"}}},
       {"zz", "b"},
       Keys{"b", "a", "b"}},
      {"edge to an unknown node", {{"a", {"x"}}}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectCycle(c.graph, c.order), c.want) << c.name;
}

TEST(DetectCycleTest, LongChainDoesNotExhaustTheStack) {
  DependencyGraph g;
  const int n = 100000;
  auto key = [](int i) {
    std::string k = "k";
    k += std::to_string(i);
    return k;
  };
  for (int i = 0; i < n; ++i) g[key(i)] = {key(i + 1)};
  // Closes the chain: k0 to k100000 are 100001 nodes on one path, and the repeated k0 makes 100002
  // keys, which is n + 2. A recursive search would need a call frame for each node.
  g[key(n)] = {"k0"};
  auto c = DetectCycle(g, {"k0"});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->size(), static_cast<std::size_t>(n) + 2);
  EXPECT_EQ(c->front(), "k0");
  EXPECT_EQ(c->back(), "k0");
}

TEST(EvaluateAllResourceAttrsTest, ValuesAndPublishing) {
  Decoded d = Decode(R"(resource "t" "none" {}
resource "t" "a" { attrs = { n = 1 } }
resource "t" "bad" { attrs = { n = nope } }
resource "u" "b" { attrs = { none = t.none, a = t.a.n, v = var.x } }
resource "u" "c" { attrs = { bad = t.bad.n } }
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  // `var` stands for variables the caller supplies; they must stay readable next to the published
  // resource types.
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"var", *value::ObjectVal({{"x", value::StringVal("v")}})}});
  ResourceAttrsResult r = EvaluateAllResourceAttrs(d.File->Resources, ctx.get());
  // This must be a reference: the results are keyed by record address, and a copied vector would
  // have other addresses.
  const auto& res = d.File->Resources;
  // Failed resources count too, since each gets a null value of dynamic type.
  ASSERT_EQ(r.Values.size(), 5u);
  // A resource without attrs is a null of the empty object type. It is published like a successful
  // one, which is why `t.none` can be read further down.
  EXPECT_TRUE(r.Values.at(&res[0]).RawEquals(value::NullVal(value::ValueType::EmptyObject())));
  EXPECT_TRUE(r.Values.at(&res[2]).RawEquals(value::NullVal(value::ValueType::Dynamic())));
  EXPECT_TRUE(r.Values.at(&res[3]).RawEquals(
      *value::ObjectVal({{"none", value::NullVal(value::ValueType::EmptyObject())},
                         {"a", value::NumberIntVal(1)},
                         {"v", value::StringVal("v")}})));
  // The failed resource is not published; `t` holds the others.
  std::vector<std::string> want = {
      "Unknown variable | There is no variable named \"nope\". | t.policytest.vyr:3,36-40",
      "Unsupported attribute | This object does not have an attribute named \"bad\". | "
      "t.policytest.vyr:5,37-41"};
  EXPECT_EQ(Lines(r.Diags), want);
  // The given context is never changed.
  EXPECT_EQ(ctx->Variables->size(), 1u);
}

// A type read whole, by its name alone, holds the resources of that type evaluated before it;
// with no expression reading a type, each value is the expression's own.
TEST(EvaluateAllResourceAttrsTest, ATypeReadWholeByName) {
  // `all = t` has one step, so it cannot form an edge and the circle search is skipped, yet it
  // still makes the resources be published. In the second case `var` is no resource type, so
  // nothing is published at all.
  const struct {
    const char* name;
    const char* src;
    std::vector<value::TypedValue> want;
  } cases[] = {
      {"read by name",
       R"(resource "t" "a" { attrs = { n = 1 } }
resource "t" "b" { attrs = { n = 2 } }
resource "u" "c" { attrs = { all = t } }
)",
       {*value::ObjectVal({{"n", value::NumberIntVal(1)}}),
        *value::ObjectVal({{"n", value::NumberIntVal(2)}}),
        *value::ObjectVal(
            {{"all",
              *value::ObjectVal({{"a", *value::ObjectVal({{"n", value::NumberIntVal(1)}})},
                                 {"b", *value::ObjectVal({{"n", value::NumberIntVal(2)}})}})}})}},
      {"no type read",
       R"(resource "t" "a" { attrs = { n = 1 } }
resource "u" "c" { attrs = { v = var.x } }
)",
       {*value::ObjectVal({{"n", value::NumberIntVal(1)}}),
        *value::ObjectVal({{"v", value::StringVal("v")}})}},
  };
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"var", *value::ObjectVal({{"x", value::StringVal("v")}})}});
  for (const auto& c : cases) {
    Decoded d = Decode(c.src);
    ASSERT_TRUE(d.Diags.empty()) << c.name << ": " << d.Diags.Error();
    ResourceAttrsResult r = EvaluateAllResourceAttrs(d.File->Resources, ctx.get());
    EXPECT_TRUE(r.Diags.empty()) << c.name << ": " << r.Diags.Error();
    ASSERT_EQ(r.Values.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      // Looked up through the same vector that was evaluated, because the key is the record's
      // address.
      const value::TypedValue& got = r.Values.at(&d.File->Resources[i]);
      EXPECT_TRUE(got.RawEquals(c.want[i])) << c.name << " #" << i << ": " << got.DebugString();
    }
  }
}

TEST(EvaluateAllResourceAttrsTest, CircleStopsEveryEvaluation) {
  Decoded d = Decode(R"(resource "t" "x" { attrs = { n = nope } }
resource "t" "a" { attrs = { n = t.b.n } }
resource "t" "b" { attrs = { n = t.a.n } }
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  // The first resource would fail on `nope` by itself, but the circle check comes before any
  // evaluation, so that error is not reported.
  ResourceAttrsResult r = EvaluateAllResourceAttrs(d.File->Resources, nullptr);
  EXPECT_TRUE(r.Values.empty());
  // t.x has no references and starts no search, so the circle is found from t.a and printed from
  // there. The diagnostic is built without a subject, hence "none".
  std::vector<std::string> want = {
      "Circular reference detected | Resources have circular dependencies: t.a -> t.b -> t.a. "
      "Resource references must form a directed acyclic graph. | none"};
  EXPECT_EQ(Lines(r.Diags), want);
}

}  // namespace
}  // namespace ovpolicy::test::configs
