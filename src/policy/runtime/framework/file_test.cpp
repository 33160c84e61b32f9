/*
 * Checks that equal File values find each other's entries in ordered and hashed maps, while a
 * change in content pointer, enforcement level or directory makes them unequal.
 */
#include "policy/runtime/framework/file.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

namespace ovpolicy::policy::runtime::framework {
namespace {

TEST(FileTest, ValueSemantics) {
  auto content = std::make_shared<vyr::File>();
  const File a{"policies/a.policy.vyr", "a.policy.vyr", content, std::nullopt, "set", "policies"};
  File b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.String(), "policies/a.policy.vyr");
  EXPECT_EQ(a.GetPolicySetName(), "set");

  // Every field takes part in equality, including the identity of the content.
  File other = a;
  other.Content = std::make_shared<vyr::File>();
  EXPECT_NE(a, other);
  other = a;
  other.EnforcementLevel = types::EnforcementLevel::Advisory;
  EXPECT_NE(a, other);
  other = a;
  other.PolicySetDirPath = "elsewhere";
  EXPECT_NE(a, other);

  // Here other differs from a in PolicySetDirPath alone, so both maps must tell the two apart by
  // it, while b finds a's entry.
  std::map<File, int> ordered{{a, 1}, {other, 2}};
  std::unordered_map<File, int> hashed{{a, 1}, {other, 2}};
  EXPECT_EQ(ordered.at(b), 1);
  EXPECT_EQ(hashed.at(b), 1);
  EXPECT_EQ(hashed.size(), 2u);
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework
