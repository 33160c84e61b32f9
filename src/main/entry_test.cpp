#include "main/entry.h"

#include <gtest/gtest.h>

namespace ovpolicy::main {
namespace {

TEST(Entry, TheTableHoldsVersionAlone) {
  const meta::streams::Streams streams;
  const cli::CommandMap table = Commands(meta::Meta{&streams});
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->first, "version");
  auto made = table.begin()->second();
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value()->Synopsis(), "Prints the ovpolicy version");
}

}  // namespace
}  // namespace ovpolicy::main
