/*
 * Checks that a name behaves like the string it was built from, whether its bytes sit in place or
 * in a shared block. The same list of texts, with lengths around the in-place limit, runs through
 * construction, copying, moving, ordering and joining. Further tests share one long name between
 * threads and copy a splat step past the life of its original.
 */
#include "vyr/step_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vyr/traversal.h"

namespace ovpolicy::vyr {
namespace {

// Names on both sides of the longest one kept in place.
const std::vector<std::string> kNames = {"",
                                         "a",
                                         "attrs",
                                         std::string(StepName::kInline - 1, 'x'),
                                         std::string(StepName::kInline, 'y'),
                                         std::string(StepName::kInline + 1, 'z'),
                                         "ebs_block_device_mappings_of_the_instance",
                                         std::string("nul\0inside", 10)};

TEST(StepNameTest, KeepsTheBytesOfEveryLength) {
  for (const std::string& text : kNames) {
    const StepName name(text);
    EXPECT_EQ(name.View(), text);
    EXPECT_EQ(name.size(), text.size());
    EXPECT_EQ(name.empty(), text.empty());
    EXPECT_EQ(std::string(name), text);
    EXPECT_EQ(name.str(), text);
    EXPECT_TRUE(name == text);
    // For the 15-byte text this compares a name kept in place with 16 bytes, so the size has to
    // count too.
    EXPECT_FALSE(name == text + "!");
  }
}

TEST(StepNameTest, CopiesAndMovesOutliveTheOriginal) {
  for (const std::string& text : kNames) {
    std::vector<StepName> copies;
    {
      StepName original(text);
      copies.push_back(original);           // copy
      copies.emplace_back(StepName(text));  // move of a temporary
      StepName assigned("other");
      // The old name is replaced by a share of original's block when text is long, and by a plain
      // copy of the bytes when it is short.
      assigned = original;
      copies.push_back(std::move(assigned));
      EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): moved from is empty
      StepName self(text);
      const StepName& alias = self;
      // Going through a reference reaches the self-assignment check, which leaves the name as it
      // was.
      self = alias;
      EXPECT_EQ(self.View(), text);
    }
    for (const StepName& c : copies) EXPECT_EQ(c.View(), text);
    // For a long text copies[0] and copies[2] share one block by now, while copies[1] has its own.
    // The assignment lowers the shared count from 2 to 1 and takes over the other block without
    // allocating.
    copies[0] = std::move(copies[1]);
    EXPECT_EQ(copies[0].View(), text);
    EXPECT_TRUE(copies[1].empty());
  }
}

TEST(StepNameTest, OrdersAndJoinsAsItsBytes) {
  for (const std::string& a : kNames) {
    for (const std::string& b : kNames) {
      // Pairing every text with every other also compares names kept in place with names in
      // blocks.
      EXPECT_EQ(StepName(a) == StepName(b), a == b);
      EXPECT_EQ(StepName(a) < StepName(b), a < b) << a << " " << b;
      EXPECT_EQ(StepName(a) < b, a < b);
      EXPECT_EQ(StepName(a) + b, a + b);
      EXPECT_EQ(a + StepName(b), a + b);
    }
  }
}

// Copies of one long name released on several threads at once free its block once.
TEST(StepNameTest, SharedLongNameAcrossThreads) {
  const StepName name(std::string(64, 'q'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = name] {
      for (int i = 0; i < 1000; ++i) {
        // Each round adds a reference and drops it again, so the four threads keep changing the
        // same count.
        StepName again = copy;
        ASSERT_EQ(again.size(), 64u);
      }
    });
  }
  // Joining comes first because destroying a thread that is still joinable ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(name.View(), std::string(64, 'q'));
}

// A splat step's steps are its own: a copy keeps them after the original is gone.
TEST(SplatStepsTest, CopiesHoldTheirOwnSteps) {
  const Traversal each({Traverser(TraverseAttr{"size_gb", Range{}})});
  std::optional<Traverser> copy;
  {
    const Traverser splat(TraverseSplat{each, Range{}});
    copy = splat;
  }
  ASSERT_NE(copy->AsSplat(), nullptr);
  const Traversal& steps = copy->AsSplat()->Each;
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].AsAttr()->Name, "size_gb");
  // A splat without steps still gives an empty traversal to read, not null.
  EXPECT_TRUE(TraverseSplat{}.Each->empty());
}

}  // namespace
}  // namespace ovpolicy::vyr
