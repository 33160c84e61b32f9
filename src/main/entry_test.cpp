/*
 * Compares the program's command table with the expected rows in iteration order, making each
 * command through its factory to check its synopsis and the start of its help.
 */
#include "main/entry.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace ovpolicy::main {
namespace {

TEST(Entry, TheTableHoldsTestValidateAndVersion) {
  const meta::streams::Streams streams;
  const cli::CommandMap table = Commands(meta::Meta{&streams});
  const struct {
    const char* name;
    const char* synopsis;
    const char* usage;  // the start of the command's help
  } want[] = {{"test", "Test Orvane Policy files.", "Usage: ovpolicy test [--policies="},
              {"validate", "Validate Orvane policies configuration files.",
               "Usage: ovpolicy validate [--policies="},
              {"version", "Prints the ovpolicy version", "Usage: ovpolicy version"}};
  // Ends the test on a different count, since the loop advances `it` once per expected row without
  // checking for the table's end.
  ASSERT_EQ(table.size(), std::size(want));
  auto it = table.begin();
  for (const auto& w : want) {
    EXPECT_EQ(it->first, w.name);
    const errors::Result<cli::CommandPtr> made = it->second();
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_EQ(made.value()->Synopsis(), w.synopsis);
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(made.value()->Help().rfind(w.usage, 0), 0u) << made.value()->Help();
    ++it;
  }
}

}  // namespace
}  // namespace ovpolicy::main
