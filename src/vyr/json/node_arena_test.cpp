#include "vyr/json/node_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "value/value.h"
#include "vyr/json/parser.h"

namespace ovpolicy::vyr::json {
namespace {

// Allocations of mixed sizes and alignments across many blocks keep their alignment and their
// contents; the arena goes away once the builder is done and the last one is handed back.
TEST(NodeArenaTest, AllocationsKeepAlignmentAndContents) {
  NodeArena* arena = NodeArena::New();
  struct Made {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<Made> made;
  const std::size_t sizes[] = {1, 8, 24, 144, 3, 4096, 70000, 300000};
  const std::size_t aligns[] = {1, 8, 16};
  for (int round = 0; round < 200; ++round) {
    const std::size_t size = sizes[round % 8];
    const std::size_t align = aligns[round % 3];
    auto* at = static_cast<unsigned char*>(arena->Allocate(size, align));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u) << round;
    std::memset(at, round & 0xFF, size);
    made.push_back({at, size});
  }
  for (std::size_t k = 0; k < made.size(); ++k) {
    for (std::size_t b : {std::size_t{0}, made[k].size - 1})
      ASSERT_EQ(made[k].at[b], k & 0xFF) << k;
  }
  for (std::size_t k = 0; k < made.size() / 2; ++k) arena->Free();  // before the builder is done
  arena->Done();
  for (std::size_t k = made.size() / 2; k < made.size(); ++k) arena->Free();
}

// A part of a tree outlives the rest of it, also when the rest is freed on other threads, and
// a parse whose nodes were all dropped on the way (the source fails at its end) still works.
TEST(NodeArenaTest, TreePartsOutliveTheRest) {
  std::string src = "[";
  for (int i = 0; i < 2000; ++i)
    src += "{\"k" + std::to_string(i) + "\": \"a long enough text " + std::to_string(i) + "\"},";
  src += "[\"last of all, kept\"]]";
  NodePtr kept;
  {
    ParseResult res = ParseFileContent(src, "t.json", kInitialPos);
    ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
    const ArrayVal* arr = AsArray(res.Root);
    ASSERT_NE(arr, nullptr);
    kept = AsArray(arr->Values.back())->Values[0];
    std::vector<NodePtr> shares(arr->Values.begin(), arr->Values.end() - 1);
    res.Root.reset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&shares, t] {
        for (std::size_t i = t; i < shares.size(); i += 4) shares[i].reset();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  ASSERT_NE(AsString(kept), nullptr);
  EXPECT_EQ(AsString(kept)->Value, "last of all, kept");
  EXPECT_EQ(kept->Range().String(),
            "t.json:1," + std::to_string(src.size() - 20) + "-" + std::to_string(src.size() - 1));

  // A parsed tree's lists live in its arena; a copy of one takes heap memory, so it may be
  // made from any thread and outlive the tree.
  const ParseResult small = ParseFileContent("{\"a\": [1, 2]}", "t.json", kInitialPos);
  const ObjectVal* obj = AsObject(small.Root);
  ASSERT_NE(obj, nullptr);
  EXPECT_NE(obj->Attrs.get_allocator().Arena, nullptr);
  const SegmentedList<NodePtr> copy = AsArray(obj->Attrs[0].Value)->Values;
  EXPECT_EQ(copy.get_allocator().Arena, nullptr);
  EXPECT_EQ(AsNumber(copy[1])->Text, "2");

  const ParseResult failed =
      ParseFileContent("[{\"a\": [1, 2, {\"b\": null}]}, 3", "t.json", kInitialPos);
  ASSERT_EQ(failed.Diags.size(), 1u);
  EXPECT_EQ(failed.Diags[0]->Summary, "Unclosed array");
  EXPECT_EQ(failed.Root->Kind(), NodeKind::Invalid);
  EXPECT_EQ(failed.Root->Range().String(), "t.json:1,1-2");
}

}  // namespace
}  // namespace ovpolicy::vyr::json
