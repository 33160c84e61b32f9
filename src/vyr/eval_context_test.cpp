#include "vyr/eval_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "value/value.h"
#include "vyr/expression.h"

namespace ovpolicy::vyr {
namespace {

using ::testing::ElementsAre;
using value::TypedValue;

EvalContext::FunctionPtr Fn(std::string description) {
  value::FunctionSpec spec;
  spec.Description = std::move(description);
  spec.ReturnType = value::StaticReturnType(value::ValueType::Number());
  spec.Impl = [](std::span<const TypedValue>, const value::ValueType&,
                 const value::CallInfo&) -> value::Expected<TypedValue, value::CallError> {
    return value::NumberIntVal(1);
  };
  return value::Function::Make(std::move(spec));
}

TEST(EvalContextTest, NewHasBothMapsAbsent) {
  auto ctx = EvalContext::New();
  EXPECT_FALSE(ctx->Variables.has_value());
  EXPECT_FALSE(ctx->Functions.has_value());
  EXPECT_EQ(ctx->Parent(), nullptr);
  EXPECT_EQ(ctx->NearestWithVariables(), nullptr);
  EXPECT_EQ(ctx->NearestWithFunctions(), nullptr);
  EXPECT_EQ(ctx->LookupVariable("x"), nullptr);
  EXPECT_EQ(ctx->LookupFunction("f"), nullptr);
  EXPECT_TRUE(ctx->VariableCandidates().empty());
  EXPECT_TRUE(ctx->FunctionCandidates().empty());
}

TEST(EvalContextTest, SharedFunctionMapIsReadInPlaceAndCopiedBeforeAWrite) {
  auto table = std::make_shared<const EvalContext::FunctionMap>(
      EvalContext::FunctionMap{{"core::one", Fn("one")}});
  auto a = EvalContext::New(EvalContext::VariableMap{}, FunctionSlot::Shared(table));
  auto b = EvalContext::New(EvalContext::VariableMap{}, FunctionSlot::Shared(table));
  EXPECT_EQ(&*a->Functions, table.get());
  EXPECT_EQ(a->LookupFunction("core::one"), table->at("core::one"));
  EXPECT_EQ(a->NearestWithFunctions(), a.get());

  b->Functions.Mutable()["core::two"] = Fn("two");
  EXPECT_NE(&*b->Functions, table.get());
  EXPECT_EQ(table->size(), 1u);
  EXPECT_EQ(a->LookupFunction("core::two"), nullptr);
  EXPECT_NE(b->LookupFunction("core::two"), nullptr);
  EXPECT_NE(b->LookupFunction("core::one"), nullptr);

  // A map a slot made itself is written in place while no copy of the slot shares it.
  FunctionSlot own(EvalContext::FunctionMap{});
  const FunctionMap* before = &*own;
  own.Mutable()["x"] = Fn("x");
  EXPECT_EQ(&*own, before);
  FunctionSlot copy = own;
  own.Mutable()["y"] = Fn("y");
  EXPECT_EQ(copy->size(), 1u);
  EXPECT_EQ(own->size(), 2u);
}

TEST(EvalContextTest, WhatAThreadFoundInOneIndexedTableServesNoOtherTableAndNoOtherName) {
  auto first = std::make_shared<const IndexedFunctionMap>(
      EvalContext::FunctionMap{{"core::a", Fn("first a")}, {"core::b", Fn("first b")}});
  auto second = std::make_shared<const IndexedFunctionMap>(
      EvalContext::FunctionMap{{"core::a", Fn("second a")}});
  // One text searched again and again, in place, as a call's name is.
  std::string name = "core::a";
  for (int round = 0; round < 3; ++round) {
    ASSERT_NE(first->Find(name), nullptr);
    EXPECT_EQ((*first->Find(name))->Description(), "first a");
    ASSERT_NE(second->Find(name), nullptr);
    EXPECT_EQ((*second->Find(name))->Description(), "second a");
  }
  // Other text at the same address: the name is told by its text.
  name[6] = 'b';
  ASSERT_NE(first->Find(name), nullptr);
  EXPECT_EQ((*first->Find(name))->Description(), "first b");
  EXPECT_EQ(second->Find(name), nullptr);
  // A table made after another is gone finds only its own functions.
  name[6] = 'a';
  first.reset();
  auto third = std::make_shared<const IndexedFunctionMap>(
      EvalContext::FunctionMap{{"core::b", Fn("third b")}});
  EXPECT_EQ(third->Find(name), nullptr);
  // Another thread finds the same, with what it keeps of its own.
  std::thread other([&] {
    ASSERT_NE(second->Find(name), nullptr);
    EXPECT_EQ((*second->Find(name))->Description(), "second a");
  });
  other.join();
}

TEST(EvalContextTest, AnIndexedTableIsSearchedByItsIndexAndCopiedBeforeAWrite) {
  auto indexed = std::make_shared<const IndexedFunctionMap>(
      EvalContext::FunctionMap{{"core::one", Fn("one")}, {"core::two", Fn("two")}});
  auto ctx = EvalContext::New(EvalContext::VariableMap{}, FunctionSlot::Shared(indexed));
  EXPECT_EQ(&*ctx->Functions, &indexed->Map());
  for (const char* name : {"core::one", "core::two"}) {
    EXPECT_EQ(ctx->LookupFunction(name), indexed->Map().at(name)) << name;
  }
  // Exact names only, as in the map.
  for (const char* name : {"core::on", "one", "core::one ", ""}) {
    EXPECT_EQ(ctx->LookupFunction(name), nullptr) << name;
  }
  EXPECT_EQ(ctx->FunctionCandidates(), (std::vector<std::string>{"core::one", "core::two"}));
  // A child without a map of its own reaches it through the parent.
  EXPECT_EQ(ctx->NewChild()->LookupFunction("core::two"), indexed->Map().at("core::two"));
  // A write copies the map and leaves the index behind.
  auto writer = EvalContext::New(EvalContext::VariableMap{}, FunctionSlot::Shared(indexed));
  writer->Functions.Mutable()["core::three"] = Fn("three");
  EXPECT_NE(writer->LookupFunction("core::three"), nullptr);
  EXPECT_NE(writer->LookupFunction("core::one"), nullptr);
  EXPECT_EQ(ctx->LookupFunction("core::three"), nullptr);
  EXPECT_EQ(indexed->Map().size(), 2u);
  // The slot keeps the table alive.
  FunctionSlot slot = FunctionSlot::Shared(indexed);
  const FunctionMap* map = &indexed->Map();
  indexed.reset();
  EXPECT_EQ(&*slot, map);
  ASSERT_NE(slot.Find("core::one"), nullptr);
  EXPECT_EQ(slot.Find("core::zero"), nullptr);
}

TEST(EvalContextTest, ChildKeepsParentAliveAndStartsEmpty) {
  std::shared_ptr<EvalContext> child;
  const EvalContext* parentAddress = nullptr;
  {
    auto parent = EvalContext::New(EvalContext::VariableMap{{"a", value::NumberIntVal(1)}});
    parentAddress = parent.get();
    child = parent->NewChild();
  }
  EXPECT_FALSE(child->Variables.has_value());
  EXPECT_FALSE(child->Functions.has_value());
  ASSERT_NE(child->Parent(), nullptr);
  EXPECT_EQ(child->Parent().get(), parentAddress);
  ASSERT_NE(child->LookupVariable("a"), nullptr);
  EXPECT_TRUE(child->LookupVariable("a")->RawEquals(value::NumberIntVal(1)));
  // Contexts are told apart by identity: two children of one parent are different objects.
  EXPECT_NE(child->Parent()->NewChild().get(), child.get());
  // A diagnostic can keep the context it was reported in.
  EXPECT_EQ(static_cast<const EvalContext&>(*child).shared_from_this(), child);
}

TEST(EvalContextTest, AbsentAndEmptyMapsDiffer) {
  auto top = EvalContext::New(EvalContext::VariableMap{}, EvalContext::FunctionMap{});
  auto child = top->NewChild();
  EXPECT_EQ(child->NearestWithVariables(), top.get());
  EXPECT_EQ(child->NearestWithFunctions(), top.get());
  EXPECT_EQ(child->LookupVariable("x"), nullptr);

  auto bare = EvalContext::New()->NewChild();
  EXPECT_EQ(bare->NearestWithVariables(), nullptr);
  EXPECT_EQ(bare->NearestWithFunctions(), nullptr);

  child->Variables.emplace();
  EXPECT_EQ(child->NearestWithVariables(), child.get());
}

TEST(EvalContextTest, NearestMapWins) {
  auto top = EvalContext::New(
      EvalContext::VariableMap{{"x", value::StringVal("top")}, {"y", value::StringVal("only")}},
      EvalContext::FunctionMap{{"f", Fn("top f")}, {"core::g", Fn("top g")}});
  auto mid = top->NewChild();  // no maps: lookups pass through
  auto leaf = mid->NewChild();
  leaf->Variables = EvalContext::VariableMap{{"x", value::StringVal("leaf")}};
  leaf->Functions = EvalContext::FunctionMap{{"f", Fn("leaf f")}};

  EXPECT_TRUE(leaf->LookupVariable("x")->RawEquals(value::StringVal("leaf")));
  EXPECT_TRUE(leaf->LookupVariable("y")->RawEquals(value::StringVal("only")));
  EXPECT_TRUE(mid->LookupVariable("x")->RawEquals(value::StringVal("top")));
  EXPECT_EQ(leaf->LookupFunction("f")->Description(), "leaf f");
  EXPECT_EQ(leaf->LookupFunction("core::g")->Description(), "top g");
  EXPECT_EQ(leaf->LookupFunction("g"), nullptr);  // exact names, namespace included
  EXPECT_EQ(mid->LookupFunction("f")->Description(), "top f");
}

TEST(EvalContextTest, VariableLookupNormalisesTheName) {
  // "café" stored precomposed, asked for with a combining accent.
  auto ctx = EvalContext::New(EvalContext::VariableMap{{"caf\xc3\xa9", value::NumberIntVal(1)}});
  ASSERT_NE(ctx->LookupVariable("cafe\xcc\x81"), nullptr);
  EXPECT_TRUE(ctx->LookupVariable("cafe\xcc\x81")->RawEquals(value::NumberIntVal(1)));
  // A key stored in another form is still found by its exact bytes.
  ctx->Variables->emplace("name\xcc\x81", value::NumberIntVal(2));
  ASSERT_NE(ctx->LookupVariable("name\xcc\x81"), nullptr);
  EXPECT_TRUE(ctx->LookupVariable("name\xcc\x81")->RawEquals(value::NumberIntVal(2)));
}

TEST(EvalContextTest, EveryNameOfAMapOfAnySizeIsFoundAndNoOther) {
  // Scanned maps and searched ones, with names that share lengths and first bytes.
  auto nameOf = [](std::size_t i) {
    std::string name = "v";
    name.append(std::to_string(i % 10)).append(i / 10, 'x');
    return name;
  };
  for (std::size_t size : {1u, 5u, 8u, 9u, 30u}) {
    EvalContext::VariableMap vars;
    for (std::size_t i = 0; i < size; ++i) {
      vars.emplace(nameOf(i), value::NumberIntVal(static_cast<std::int64_t>(i)));
    }
    vars.emplace("caf\xc3\xa9", value::True());
    auto ctx = EvalContext::New(std::move(vars));
    for (std::size_t i = 0; i < size; ++i) {
      const std::string name = nameOf(i);
      const TypedValue* found = ctx->LookupVariable(name);
      ASSERT_NE(found, nullptr) << size << " " << name;
      EXPECT_TRUE(found->RawEquals(value::NumberIntVal(static_cast<std::int64_t>(i)))) << name;
    }
    for (const char* missing : {"v", "w0", "v0y", "", "v00"}) {
      EXPECT_EQ(ctx->LookupVariable(missing), nullptr) << size << " " << missing;
    }
    ASSERT_NE(ctx->LookupVariable("cafe\xcc\x81"), nullptr) << size;  // found in NFC
  }
}

TEST(EvalContextTest, CandidatesAreOrderedNearestFirst) {
  auto top =
      EvalContext::New(EvalContext::VariableMap{{"zeta", value::True()}, {"alpha", value::True()}},
                       EvalContext::FunctionMap{{"core::length", Fn("")}, {"abs", Fn("")}});
  auto mid = top->NewChild();
  auto leaf = mid->NewChild();
  leaf->Variables = EvalContext::VariableMap{{"k", value::True()}, {"beta", value::True()}};
  EXPECT_THAT(leaf->VariableCandidates(), ElementsAre("beta", "k", "alpha", "zeta"));
  EXPECT_THAT(mid->VariableCandidates(), ElementsAre("alpha", "zeta"));

  // The child of a `for` expression has no function map of its own: the candidates come from
  // the nearest context that has one.
  EXPECT_THAT(leaf->FunctionCandidates(), ElementsAre("abs", "core::length"));
  leaf->Functions = EvalContext::FunctionMap{};
  EXPECT_TRUE(leaf->FunctionCandidates().empty());
  EXPECT_EQ(leaf->NearestWithFunctions(), leaf.get());
  EXPECT_NE(leaf->LookupFunction("abs"), nullptr);  // an empty map still passes misses on
}

TEST(EvalContextTest, LongChainsAreWalkedAndReleasedWithoutRecursion) {
  constexpr int kDepth = 300000;
  const TypedValue* found = nullptr;
  {
    std::shared_ptr<EvalContext> ctx =
        EvalContext::New(EvalContext::VariableMap{{"root", value::StringVal("deep")}});
    std::weak_ptr<EvalContext> top = ctx;
    for (int i = 0; i < kDepth; ++i) ctx = ctx->NewChild();
    found = ctx->LookupVariable("root");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->RawEquals(value::StringVal("deep")));
    EXPECT_EQ(ctx->VariableCandidates().size(), 1u);
    EXPECT_FALSE(top.expired());
    ctx.reset();  // would overflow the stack if each context released its parent recursively
    EXPECT_TRUE(top.expired());
  }
}

TEST(EvalContextTest, SharedParentSurvivesWhenOneChildDies) {
  auto parent = EvalContext::New(EvalContext::VariableMap{{"a", value::True()}});
  auto first = parent->NewChild()->NewChild();
  auto second = first->Parent()->NewChild();
  first.reset();
  ASSERT_NE(second->LookupVariable("a"), nullptr);
  parent.reset();
  ASSERT_NE(second->LookupVariable("a"), nullptr);
}

// Stands for a splat placeholder: only its identity matters.
class FakePlaceholder final : public Expression {
 public:
  vyr::Range Range() const override { return {}; }
  vyr::Range StartRange() const override { return {}; }
  std::vector<Traversal> Variables() const override { return {}; }
  ValueResult Value(const EvalContext*) const override { return {}; }
};

TEST(EvalContextTest, PlaceholderBindingsAreFoundUpTheChainNearestFirst) {
  const FakePlaceholder p, q;
  auto top = EvalContext::New(EvalContext::VariableMap{{"v", value::True()}});
  auto bound = EvalContext::NewPlaceholderChild(top.get(), p, value::StringVal("p1"));
  EXPECT_EQ(bound->Parent(), top);
  EXPECT_FALSE(bound->Variables.has_value());
  EXPECT_FALSE(bound->Functions.has_value());
  ASSERT_NE(bound->LookupVariable("v"), nullptr);
  auto below = bound->NewChild();
  ASSERT_NE(below->LookupPlaceholder(p), nullptr);
  EXPECT_TRUE(below->LookupPlaceholder(p)->RawEquals(value::StringVal("p1")));
  EXPECT_EQ(below->LookupPlaceholder(q), nullptr);
  EXPECT_EQ(top->LookupPlaceholder(p), nullptr);
  EXPECT_EQ(top->NewChild()->LookupPlaceholder(p), nullptr);

  auto inner = EvalContext::NewPlaceholderChild(below.get(), p, value::StringVal("p2"));
  EXPECT_TRUE(inner->LookupPlaceholder(p)->RawEquals(value::StringVal("p2")));
  auto orphan = EvalContext::NewPlaceholderChild(nullptr, q, value::StringVal("q"));
  EXPECT_EQ(orphan->Parent(), nullptr);
  EXPECT_EQ(orphan->NearestWithVariables(), nullptr);
  EXPECT_TRUE(orphan->LookupPlaceholder(q)->RawEquals(value::StringVal("q")));
}

// A scope is rebound in place; what is kept of it (`Share`) is a copy as bound then, the same
// copy until the next binding, with copies of the scopes above it and the plain contexts
// themselves.
TEST(EvalContextTest, SharedScopesAreCopiesAsBound) {
  const FakePlaceholder p;
  auto top = EvalContext::New(EvalContext::VariableMap{{"v", value::True()}});
  EXPECT_EQ(top->Share(), top);

  auto outer = EvalContext::NewScope(top.get());
  EXPECT_EQ(outer->Parent(), top);
  TypedValue& x = outer->Variables.emplace()["x"];
  x = value::NumberIntVal(1);
  outer->Rebound();
  auto inner = EvalContext::NewScope(outer.get());
  inner->BindPlaceholder(p, value::StringVal("a"));

  const std::shared_ptr<const EvalContext> kept = inner->Share();
  ASSERT_NE(kept, inner);
  EXPECT_EQ(inner->Share(), kept);
  ASSERT_NE(kept->Parent(), outer);
  EXPECT_EQ(kept->Parent(), outer->Share());
  EXPECT_EQ(kept->Parent()->Parent(), top);

  x = value::NumberIntVal(2);
  outer->Rebound();
  inner->BindPlaceholder(p, value::StringVal("b"));
  const std::shared_ptr<const EvalContext> later = inner->Share();
  ASSERT_NE(later, kept);
  EXPECT_NE(later->Parent(), kept->Parent());

  for (const auto& [ctx, want, elem] :
       {std::tuple{kept.get(), 1, "a"}, std::tuple{later.get(), 2, "b"},
        std::tuple{static_cast<const EvalContext*>(inner.get()), 2, "b"}}) {
    ASSERT_NE(ctx->LookupVariable("x"), nullptr);
    EXPECT_TRUE(ctx->LookupVariable("x")->RawEquals(value::NumberIntVal(want)));
    ASSERT_NE(ctx->LookupPlaceholder(p), nullptr);
    EXPECT_TRUE(ctx->LookupPlaceholder(p)->RawEquals(value::StringVal(elem)));
    EXPECT_THAT(ctx->VariableCandidates(), ElementsAre("x", "v"));
  }
  inner.reset();
  outer.reset();
  EXPECT_TRUE(kept->LookupVariable("v")->RawEquals(value::True()));
}

// A chain of 100,000 contexts, every second one binding a value whose release notes the stack
// depth, is freed at one depth: nested release would free each level deeper than the last.
TEST(EvalContextTest, LongChainIsReleasedAtOneStackDepth) {
  constexpr int kDepth = 100000;
  struct Span {
    std::uintptr_t low = UINTPTR_MAX, high = 0;
    int freed = 0;
  } span;
  auto note = [&span](const void* payload) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    span.low = std::min(span.low, here);
    span.high = std::max(span.high, here);
    ++span.freed;
    delete static_cast<const int*>(payload);
  };
  const auto probe = value::CapsuleType::Make("probe", "probe", {});
  const FakePlaceholder p;
  auto top = EvalContext::New(EvalContext::VariableMap{{"root", value::True()}});
  std::weak_ptr<EvalContext> watch = top;
  std::shared_ptr<EvalContext> leaf = std::move(top);
  for (int i = 0; i < kDepth; ++i) {
    leaf = i % 2 == 0
               ? leaf->NewChild()
               : EvalContext::NewPlaceholderChild(
                     leaf.get(), p,
                     value::CapsuleVal(probe, std::shared_ptr<const void>(new int(i), note)));
  }
  ASSERT_NE(leaf->LookupVariable("root"), nullptr);
  std::thread([&leaf] { leaf.reset(); }).join();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(span.freed, kDepth / 2);
  EXPECT_LT(span.high - span.low, 16u * 1024)
      << "freed over a stack span of " << span.high - span.low;
}

// In every round a fresh parent, owned only by its children, hands one child (a short chain)
// to each of several threads; the threads read through it and drop it at the same time, so
// whichever thread drops the last child frees the parent. Every context must be freed exactly
// once, after its last reader, and nothing may be left over.
TEST(EvalContextTest, ChildrenOfOneParentDieOnManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  auto root = EvalContext::New(EvalContext::VariableMap{{"a", value::NumberIntVal(1)}});
  std::vector<std::shared_ptr<const EvalContext>> handed(kThreads);
  std::vector<std::weak_ptr<const EvalContext>> parents;
  std::barrier sync(kThreads + 1);
  std::vector<int> misses(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        std::shared_ptr<const EvalContext> mine = std::move(handed[t]);
        if (mine->LookupVariable("a") == nullptr) ++misses[t];
        mine.reset();
        sync.arrive_and_wait();
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<const EvalContext> parent = root->NewChild()->NewChild();
    parents.push_back(parent);
    for (int t = 0; t < kThreads; ++t) {
      std::shared_ptr<const EvalContext> c = parent->NewChild();
      for (int k = 0; k < (round + t) % 3; ++k) c = c->NewChild();
      handed[t] = std::move(c);
    }
    parent.reset();
    sync.arrive_and_wait();  // the threads take, read and drop their children together
    sync.arrive_and_wait();  // and are done with this round
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(misses[t], 0) << "thread " << t;
  for (const auto& p : parents) EXPECT_TRUE(p.expired());
  EXPECT_EQ(root.use_count(), 1);
}

}  // namespace
}  // namespace ovpolicy::vyr
