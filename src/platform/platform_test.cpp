/*
 * Compares the constants fixed at compile time with the machine name that the running kernel
 * reports through uname, and the joined platform string with its two parts.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace ovpolicy::platform {
namespace {

TEST(PlatformTest, NamesTheMachineItRunsOn) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  const std::string machine = u.machine;
  EXPECT_EQ(kOS, "linux");
  if (machine == "x86_64") {
    EXPECT_EQ(kArch, "amd64");
  } else if (machine == "aarch64") {
    EXPECT_EQ(kArch, "arm64");
  } else {
    ADD_FAILURE() << "a build for " << machine << " should not have compiled";
  }
  EXPECT_EQ(kPlatform, std::string(kOS) + "_" + std::string(kArch));
}

}  // namespace
}  // namespace ovpolicy::platform
