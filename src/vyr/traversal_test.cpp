/*
 * Checks where the steps of a traversal are stored as it is copied, moved, assigned and split. A
 * counting memory resource plays the tree, FillSteps puts three known steps into a list, and
 * Render turns a traversal back into text so that contents can be compared. One test destroys the
 * tree's memory before it looks at what was taken out; the other keeps the memory and checks that
 * a traversal built in it stays there, by buffer address and allocation count.
 */
#include "vyr/traversal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/number.h"
#include "value/typed_value.h"

namespace ovpolicy::vyr {
namespace {

// Stands in for the memory of a tree: counts what it hands out and can be wiped.
class TreeMemory final : public std::pmr::memory_resource {
 public:
  std::size_t allocations = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    ++allocations;
    return upstream_.allocate(bytes, align);
  }
  // Freeing does nothing: the blocks go back in one go when upstream_ is destroyed with this
  // object, so a list that draws from it has to be destroyed first.
  void do_deallocate(void*, std::size_t, std::size_t) noexcept override {}
  // Only the same object counts as equal, so a move between a TreeMemory and another resource
  // cannot hand over the buffer and moves the steps one by one.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  std::pmr::monotonic_buffer_resource upstream_;
};

// A root name too long for a string's own buffer, an attribute and an index.
void FillSteps(Traversal::StepList& steps) {
  steps.emplace_back(TraverseRoot{"a_root_name_longer_than_any_small_string", {}});
  steps.emplace_back(TraverseAttr{"attr", {}});
  steps.emplace_back(TraverseIndex{value::NumberIntVal(7), {}});
}

// The steps of FillSteps, as text.
std::string Render(const Traversal& t) {
  std::string out;
  for (const Traverser& s : t) {
    if (const auto* r = s.AsRoot()) out += r->Name;
    if (const auto* a = s.AsAttr()) {
      out += '.';
      out += a->Name;
    }
    if (const auto* x = s.AsIndex()) {
      out += '[';
      out += x->Key.AsNumber().ToDecimalString();
      out += ']';
    }
  }
  return out;
}

TEST(TraversalMemoryTest, WhatLeavesItsHolderIsOnTheHeap) {
  const std::string expected = "a_root_name_longer_than_any_small_string.attr[7]";
  struct Case {
    const char* name;
    std::function<Traversal(Traversal&)> take;
  };
  const std::vector<Case> cases = {
      {"copy", [](Traversal& t) { return Traversal(t); }},
      {"move", [](Traversal& t) { return Traversal(std::move(t)); }},
      {"optional copy", [](Traversal& t) { return *std::optional<Traversal>(t); }},
      {"optional move", [](Traversal& t) { return *std::optional<Traversal>(std::move(t)); }},
      {"copy assigned to a heap traversal",
       [](Traversal& t) {
         Traversal h;
         h = t;
         return h;
       }},
      {"move assigned to a heap traversal",
       [](Traversal& t) {
         Traversal h;
         h = std::move(t);
         return h;
       }},
      {"moved into a growing list",
       [](Traversal& t) {
         std::vector<Traversal> list;
         list.push_back(std::move(t));
         // Growing the list reallocates it, which moves the first traversal again; its steps must
         // still be on the heap afterwards.
         for (int i = 0; i < 20; ++i) list.emplace_back();
         return std::move(list.front());
       }},
      {"from the list of steps",
       [](Traversal& t) { return Traversal(Traversal::StepList(t.Steps())); }},
      {"split and joined", [](Traversal& t) { return t.SimpleSplit().Join(); }},
  };
  for (const Case& c : cases) {
    std::optional<Traversal> out;
    {
      TreeMemory mem;
      Traversal held(&mem);
      FillSteps(held.MutableSteps());
      ASSERT_EQ(held.Memory(), &mem) << c.name;
      // out is declared outside the block and so outlives both held and mem; held is destroyed
      // before mem because it was declared after it.
      out.emplace(c.take(held));
      // The tree's memory is gone here; what was taken out must not have pointed into it.
    }
    EXPECT_EQ(out->Memory(), Traversal::Heap()) << c.name;
    EXPECT_EQ(Render(*out), expected) << c.name;
    EXPECT_FALSE(out->IsRelative()) << c.name;
  }
}

TEST(TraversalMemoryTest, AHeldTraversalKeepsItsMemory) {
  TreeMemory mem;
  Traversal onHeap;
  FillSteps(onHeap.MutableSteps());

  Traversal::StepList list(&mem);
  FillSteps(list);
  const Traverser* data = list.data();
  Traversal held(std::move(list), &mem);
  EXPECT_EQ(held.Steps().data(), data) << "a list of the same memory is taken over";
  const std::size_t before = mem.allocations;

  Traversal copied(onHeap, &mem);
  EXPECT_EQ(copied.Memory(), &mem);
  // Assignment does not replace the allocator of a pmr vector, so held keeps drawing from mem
  // although its source is on the heap.
  held = onHeap;
  EXPECT_EQ(held.Memory(), &mem);
  EXPECT_EQ(Render(held), Render(onHeap));
  Traversal other = onHeap;
  // other is on the heap and held is in mem, so the buffer cannot change hands: the steps are
  // moved into mem one at a time.
  held = std::move(other);
  EXPECT_EQ(held.Memory(), &mem);
  EXPECT_EQ(Render(held), Render(onHeap));
  EXPECT_GT(mem.allocations, before);

  // A heap list handed to the heap constructor is taken over as it is.
  Traversal::StepList heapList(Traversal::Heap());
  FillSteps(heapList);
  data = heapList.data();
  Traversal taken(std::move(heapList));
  EXPECT_EQ(taken.Steps().data(), data);
  EXPECT_EQ(taken.Memory(), Traversal::Heap());
  EXPECT_EQ(Traversal().Memory(), Traversal::Heap());
}

}  // namespace
}  // namespace ovpolicy::vyr
