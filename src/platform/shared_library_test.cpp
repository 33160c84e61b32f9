/*
 * Loads the C library, which a running glibc program already has, and a library that does not
 * exist, to check the resolved pointers and the error texts.
 */
#include "platform/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace ovpolicy::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SharedLibraryTest, ResolvesEveryFunctionOfTheTable) {
  // Taking the type from the real function keeps the pointer's signature right, which matters
  // because the address is cast to it unchecked.
  decltype(&::strlen) length = nullptr;
  decltype(&::strcmp) compare = nullptr;
  const auto err = LoadSharedLibrary("libc.so.6", "loading the C library",
                                     {{"strlen", length}, {"strcmp", compare}});
  ASSERT_FALSE(err.has_value()) << err->Message();
  ASSERT_NE(length, nullptr);
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_LT(compare("a", "b"), 0);
}

TEST(SharedLibraryTest, AMissingLibraryGivesTheLoadersReason) {
  decltype(&::strlen) length = nullptr;
  const auto err = LoadSharedLibrary("libovpolicy-no-such-library.so.7", "loading the test library",
                                     {{"strlen", length}});
  ASSERT_TRUE(err.has_value());
  EXPECT_THAT(err->Message(),
              StartsWith("loading the test library: libovpolicy-no-such-library.so.7: "));
  EXPECT_THAT(err->Message(), HasSubstr("cannot open shared object file"));
  // The failed open returns before the table is visited, so the pointer keeps the value it had.
  EXPECT_EQ(length, nullptr);
}

TEST(SharedLibraryTest, AMissingFunctionIsNamedTheFirstOne) {
  decltype(&::strlen) length = nullptr;
  // These two start out non-null, so finding them null afterwards proves that the loader wrote to
  // them, even to the second one after the first was already missing.
  decltype(&::strlen) first = &::strlen;
  decltype(&::strlen) second = &::strlen;
  const auto err = LoadSharedLibrary(
      "libc.so.6", "loading the C library",
      {{"strlen", length}, {"ovpolicy_no_such_a", first}, {"ovpolicy_no_such_b", second}});
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "loading the C library: libc.so.6 has no ovpolicy_no_such_a");
  EXPECT_NE(length, nullptr);  // what the library has is still resolved
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
}

}  // namespace
}  // namespace ovpolicy::platform
