#include "policy/configs/file_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace ovpolicy::policy::configs {
namespace {

using runtime::framework::File;

TEST(FileRecordsTest, OneCopyPerFileAndANewOneForAnotherValueInItsPlace) {
  FileRecords records;
  File a{"set/a.policy.vyr", "a.policy.vyr", nullptr, {}, "", "set"};
  const File b{"set/b.policy.vyr", "b.policy.vyr", nullptr, {}, "", "set"};
  const std::shared_ptr<const File> first = records.Of(a);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), &a);
  EXPECT_EQ(*first, a);
  EXPECT_EQ(records.Of(a), first);
  const std::shared_ptr<const File> other = records.Of(b);
  EXPECT_NE(other, first);
  EXPECT_EQ(*other, b);
  // The same place holding another record: its copy is of the new value.
  a.PolicySetName = "named";
  const std::shared_ptr<const File> changed = records.Of(a);
  EXPECT_NE(changed, first);
  EXPECT_EQ(*changed, a);
  EXPECT_EQ(first->PolicySetName, "");
}

}  // namespace
}  // namespace ovpolicy::policy::configs
