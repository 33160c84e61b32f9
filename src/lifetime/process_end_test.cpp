/*
 * Checks both ends of a Leftovers through a Recorder that logs its id when destroyed: values go in
 * reverse order, or are left untouched once teardown is waived. That declaration is process-wide
 * and has no undo, so the second test makes it inside the child process that EXPECT_EXIT runs.
 */
#include "lifetime/process_end.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace ovpolicy::lifetime {
namespace {

// Appends its id to `order` when destroyed, unless it was moved from.
struct Recorder {
  Recorder(std::vector<int>* order, int id) : order(order), id(id) {}
  // Hold moves its argument into the held value; the emptied temporary must stay silent, or id 1
  // would be logged before the scope ends.
  Recorder(Recorder&& other) noexcept : order(other.order), id(other.id) { other.order = nullptr; }
  ~Recorder() {
    if (order != nullptr) order->push_back(id);
  }
  std::vector<int>* order;
  int id;
};

TEST(Leftovers, AreDestroyedInTheReverseOrderTheyWereHeld) {
  ASSERT_FALSE(EndsWithoutTeardown());  // no test program declares it
  std::vector<int> order;
  {
    Leftovers keep;
    Recorder& first = keep.Hold(Recorder(&order, 1));
    keep.Make<Recorder>(&order, 2);
    EXPECT_EQ(first.id, 1);
    EXPECT_TRUE(order.empty());
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(LeftoversDeathTest, GoWithAProcessThatEndsWithoutTeardown) {
  EXPECT_EXIT(
      {
        EndWithoutTeardown();
        std::vector<int> order;
        {
          Leftovers keep;
          keep.Make<Recorder>(&order, 1);
        }
        std::_Exit(order.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ovpolicy::lifetime
