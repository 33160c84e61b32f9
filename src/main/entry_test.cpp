#include "main/entry.h"

#include <gtest/gtest.h>

namespace ovpolicy::main {
namespace {

TEST(Entry, TheTableHoldsTestValidateAndVersion) {
  const meta::streams::Streams streams;
  const cli::CommandMap table = Commands(meta::Meta{&streams});
  ASSERT_EQ(table.size(), 3u);
  const std::pair<const char*, const char*> want[] = {
      {"test", "Test Orvane Policy files."},
      {"validate", "Validate Orvane policies configuration files."},
      {"version", "Prints the ovpolicy version"}};
  auto it = table.begin();
  for (const auto& [name, synopsis] : want) {
    EXPECT_EQ(it->first, name);
    auto made = it->second();
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value()->Synopsis(), synopsis);
    ++it;
  }
}

}  // namespace
}  // namespace ovpolicy::main
