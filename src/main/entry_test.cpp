#include "main/entry.h"

#include <gtest/gtest.h>

namespace ovpolicy::main {
namespace {

TEST(Entry, TheTableHoldsValidateAndVersion) {
  const meta::streams::Streams streams;
  const cli::CommandMap table = Commands(meta::Meta{&streams});
  ASSERT_EQ(table.size(), 2u);
  const std::pair<const char*, const char*> want[] = {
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
