#include "vyr/vyrsyntax/step_pack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/type.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/pos.h"
#include "vyr/traverse.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/step_pack_eval.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr const char* kLongName = "an_attribute_name_longer_than_any_kept_in_place";

// A range of "t.vyr" from byte `from` to byte `to` of its first line.
vyr::Range LineRange(int from, int to) {
  return vyr::Range{"t.vyr", vyr::Pos{1, from + 1, from}, vyr::Pos{1, to + 1, to}};
}

// A key value whose payload `alive` watches: it lives while some copy of the value does.
value::TypedValue WatchedKey(std::weak_ptr<const int>& alive) {
  auto type = value::CapsuleType::Make("watched", "watched", value::CapsuleOps{});
  auto payload = std::make_shared<const int>(7);
  alive = payload;
  return value::CapsuleVal(type, std::move(payload));
}

// The steps of `t` packed in `arena` as a parse packs them.
StepPack PackIn(NodeArena& arena, const vyr::Traversal& t) {
  std::vector<vyr::Traverser> steps(t.begin(), t.end());
  std::vector<NodeRange> spans;
  for (const vyr::Traverser& step : steps) {
    spans.push_back(arena.MutablePositions().Pack(step.SourceRange()));
  }
  return StepPack(arena, steps, spans);
}

// Every kind of step, a long name among them, and ranges both packed as offsets and kept whole
// (one of another file, one whose column the line table does not give) read back as they were.
TEST(StepPackTest, KeepsEveryKindOfStepWithItsRange) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789\n";
  auto arena = NodeArena::Create();
  arena->MutablePositions().Index(text, "t.vyr", vyr::kInitialPos);
  const vyr::Range oddColumn{"t.vyr", vyr::Pos{1, 9, 3}, vyr::Pos{1, 12, 6}};
  const vyr::Range otherFile{"other.vyr", vyr::Pos{4, 2, 40}, vyr::Pos{4, 5, 43}};
  const vyr::Traversal t({
      vyr::TraverseRoot{"a", LineRange(0, 1)},
      vyr::TraverseAttr{kLongName, LineRange(1, 30)},
      vyr::TraverseIndex{value::NumberIntVal(3), oddColumn},
      vyr::TraverseIndex{value::StringVal("k"), LineRange(30, 33)},
      vyr::TraverseSplat{vyr::Traversal({vyr::TraverseAttr{"e", LineRange(34, 35)}}), otherFile},
      vyr::TraverseAttr{"z", LineRange(35, 36)},
  });
  const std::size_t sideBefore = arena->Positions().SideRanges();
  StepPack pack = PackIn(*arena, t);
  EXPECT_EQ(arena->Positions().SideRanges(), sideBefore + 2);
  const auto* node = arena->Make<ScopeTraversalExpr>(std::move(pack), NodeRange());
  const StepPack& steps = node->Steps;

  ASSERT_EQ(steps.size(), 6u);
  const std::vector<StepKind> kinds{StepKind::Root,  StepKind::Attr,  StepKind::Index,
                                    StepKind::Index, StepKind::Splat, StepKind::Attr};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(steps.Kind(i), kinds[i]) << i;
  EXPECT_FALSE(steps.IsRelative());
  EXPECT_EQ(steps.RootName(), "a");
  EXPECT_EQ(steps.Name(1), kLongName);
  EXPECT_TRUE(steps.Key(2).RawEquals(value::NumberIntVal(3)));
  EXPECT_TRUE(steps.Key(3).RawEquals(value::StringVal("k")));
  EXPECT_EQ(DumpTraversal(steps.Each(4)), ".e");
  EXPECT_EQ(steps.Name(5), "z");

  const vyr::Traversal back = node->Traversal();
  EXPECT_EQ(DumpTraversal(back), DumpTraversal(t));
  ASSERT_EQ(back.size(), t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(back[i].SourceRange(), t[i].SourceRange()) << i;
  }
  EXPECT_EQ(steps.SourceRange(*node), t.SourceRange());
  EXPECT_EQ(back.Memory(), vyr::Traversal::Heap());
  // Held by the arena, which releases it with the tree: the node keeps no record.
  EXPECT_FALSE(steps.OwnsBlock());
  EXPECT_FALSE(node->NeedsDestruction());
}

// What keys and splats hold lives as long as the arena, and goes with it; a traversal built
// from the steps holds copies of its own.
TEST(StepPackTest, TheArenaReleasesWhatKeysAndSplatsHold) {
  std::weak_ptr<const int> key;
  std::weak_ptr<const int> inSplat;
  std::optional<vyr::Traversal> copy;
  {
    auto arena = NodeArena::Create();
    {
      const vyr::Traversal t({
          vyr::TraverseRoot{kLongName, {}},
          vyr::TraverseIndex{WatchedKey(key), {}},
          vyr::TraverseSplat{vyr::Traversal({vyr::TraverseIndex{WatchedKey(inSplat), {}}}), {}},
      });
      const auto* node = arena->Make<ScopeTraversalExpr>(PackIn(*arena, t), NodeRange());
      copy = node->Traversal();
    }
    EXPECT_FALSE(key.expired());
    EXPECT_FALSE(inSplat.expired());
    copy.reset();
    // The arena's list is what holds them now.
    EXPECT_FALSE(key.expired());
    EXPECT_FALSE(inSplat.expired());
  }
  EXPECT_TRUE(key.expired());
  EXPECT_TRUE(inSplat.expired());
}

// A list taken out of the tree as a traversal outlives the tree, long names and keys alike.
TEST(StepPackTest, TraversalsTakenOutOutliveTheArena) {
  std::weak_ptr<const int> key;
  vyr::Traversal out;
  {
    auto arena = NodeArena::Create();
    const vyr::Traversal t({vyr::TraverseRoot{"r", {}}, vyr::TraverseAttr{kLongName, {}},
                            vyr::TraverseIndex{WatchedKey(key), {}}});
    out = arena->Make<ScopeTraversalExpr>(PackIn(*arena, t), NodeRange())->Traversal();
  }
  EXPECT_FALSE(key.expired());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].AsAttr()->Name, kLongName);
  out = vyr::Traversal();
  EXPECT_TRUE(key.expired());
}

// A node built on its own owns a copy of the steps, without their ranges, and releases it.
TEST(StepPackTest, ANodeBuiltOnItsOwnOwnsAndReleasesItsSteps) {
  std::weak_ptr<const int> key;
  std::optional<ScopeTraversalExpr> node;
  {
    const vyr::Traversal t({vyr::TraverseRoot{"r", LineRange(0, 1)},
                            vyr::TraverseAttr{kLongName, LineRange(1, 5)},
                            vyr::TraverseIndex{WatchedKey(key), LineRange(5, 8)}});
    node.emplace(t, NodeRange());
  }
  EXPECT_FALSE(key.expired());
  EXPECT_TRUE(node->Steps.OwnsBlock());
  EXPECT_TRUE(node->NeedsDestruction());
  {
    const vyr::Traversal back = node->Traversal();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].AsAttr()->Name, kLongName);
    for (const vyr::Traverser& step : back) EXPECT_EQ(step.SourceRange(), vyr::Range{});
  }
  node.reset();
  EXPECT_TRUE(key.expired());
}

// The names of a chain packed straight from its tokens hold nothing to release.
TEST(StepPackTest, NamesAloneArePackedInOrder) {
  auto arena = NodeArena::Create();
  const std::vector<StepPack::NamedStep> names{
      {"root", NodeRange()}, {kLongName, NodeRange()}, {"b", NodeRange()}};
  const auto* node = arena->Make<ScopeTraversalExpr>(StepPack::OfNames(*arena, names), NodeRange());
  EXPECT_EQ(DumpTraversal(node->Traversal()), std::string("root.") + kLongName + ".b");
  EXPECT_EQ(node->Steps.Kind(0), StepKind::Root);
  EXPECT_EQ(node->Steps.Kind(1), StepKind::Attr);
  EXPECT_EQ(node->Steps.Name(1), kLongName);
  EXPECT_FALSE(node->NeedsDestruction());
}

// Reading the packed steps in place, and quietly, agrees with the traversal's own reads: the
// same value where those give one without diagnostics, nothing where they would not.
TEST(StepPackTest, ReadsAgreeWithTheTraversal) {
  const value::TypedValue list =
      value::ListVal({value::NumberIntVal(10), value::NumberIntVal(20)}).value();
  const value::TypedValue obj =
      value::ObjectVal({{"b", list},
                        {kLongName, value::StringVal("x")},
                        {"u", value::UnknownVal(value::ValueType::Dynamic())}})
          .value();
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"a", obj}});
  const std::vector<vyr::Traversal> cases = {
      vyr::Traversal({vyr::TraverseRoot{"a", {}}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseAttr{"b", {}},
                      vyr::TraverseIndex{value::NumberIntVal(1), {}}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseAttr{kLongName, {}}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseIndex{value::StringVal("b"), {}}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseAttr{"missing", {}}}),
      vyr::Traversal(
          {vyr::TraverseRoot{"a", LineRange(0, 1)}, vyr::TraverseAttr{"missing", LineRange(1, 9)}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseAttr{"b", {}},
                      vyr::TraverseIndex{value::NumberIntVal(5), {}}}),
      vyr::Traversal({vyr::TraverseRoot{"a", LineRange(0, 1)},
                      vyr::TraverseAttr{"b", LineRange(1, 3)},
                      vyr::TraverseIndex{value::NumberIntVal(5), LineRange(3, 6)}}),
      vyr::Traversal({vyr::TraverseRoot{"a", {}}, vyr::TraverseAttr{"u", {}},
                      vyr::TraverseAttr{"deeper", {}}}),
      vyr::Traversal({vyr::TraverseRoot{"nope", {}}}),
  };
  auto arena = NodeArena::Create();
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const vyr::Traversal& t = cases[c];
    const auto* node = arena->Make<ScopeTraversalExpr>(PackIn(*arena, t), NodeRange());
    const value::TypedValue* want = vyr::TraverseAbsInPlace(t, ctx.get());
    const value::TypedValue* got = TraverseAbsInPlace(node->Steps, ctx.get());
    ASSERT_EQ(got == nullptr, want == nullptr) << c;
    if (want != nullptr) {
      EXPECT_EQ(got, want) << c;
    }

    const value::TypedValue* root = ctx->LookupVariable(t.RootName());
    if (root == nullptr) continue;
    const vyr::ValueResult full = vyr::TraverseAbs(t, ctx.get());
    const vyr::ValueResult packed = ApplySteps(node->Steps, 1, *root, *node);
    EXPECT_TRUE(packed.Value.RawEquals(full.Value)) << c;
    ASSERT_EQ(packed.Diags.size(), full.Diags.size()) << c;
    for (std::size_t d = 0; d < full.Diags.size(); ++d) {
      EXPECT_EQ(packed.Diags[d]->Summary, full.Diags[d]->Summary) << c;
      EXPECT_EQ(packed.Diags[d]->Detail, full.Diags[d]->Detail) << c;
      EXPECT_EQ(packed.Diags[d]->Subject, full.Diags[d]->Subject) << c;
    }
  }
}

// A splat step is never read in place or quietly: the traversal's own way deals with it.
TEST(StepPackTest, SplatStepsAreLeftToTheTraversal) {
  auto arena = NodeArena::Create();
  const vyr::Traversal t({vyr::TraverseAttr{"b", {}}, vyr::TraverseSplat{vyr::Traversal(), {}}});
  const auto* node = arena->Make<RelativeTraversalExpr>(ExprLink(), PackIn(*arena, t), NodeRange());
  const value::TypedValue obj = value::ObjectVal({{"b", value::EmptyTupleVal()}}).value();
  EXPECT_TRUE(node->Steps.IsRelative());
  EXPECT_EQ(StepsInPlace(node->Steps, 0, &obj), nullptr);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
