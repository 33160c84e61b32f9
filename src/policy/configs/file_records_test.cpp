#include "policy/configs/file_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/runtime/framework/parser.h"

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

// The copies made ahead for a map of files are the ones found and taken later; a record not
// made ahead is found as a copy of its own, which is not kept.
TEST(FileRecordsTest, TheCopiesMadeAheadAreTheOnesFoundAndTaken) {
  runtime::framework::FileMap files;
  for (const std::string name : {"a", "b"}) {
    files.emplace(File{"set/" + name + ".policy.vyr", name + ".policy.vyr", nullptr, {}, "", "set"},
                  nullptr);
  }
  const File& a = files.begin()->first;
  const File& b = std::next(files.begin())->first;
  FileRecords records;
  records.MakeAll(files);
  const std::shared_ptr<const File> found = records.Find(a);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, a);
  EXPECT_EQ(records.Find(a), found);
  EXPECT_EQ(records.Of(a), found);
  EXPECT_NE(records.Find(b), found);
  EXPECT_EQ(records.Find(b), records.Of(b));
  records.MakeAll(files);
  EXPECT_EQ(records.Find(a), found);

  const File other{"set/c.policy.vyr", "c.policy.vyr", nullptr, {}, "", "set"};
  const std::shared_ptr<const File> loose = records.Find(other);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(*loose, other);
  EXPECT_NE(records.Find(other), loose);
}

}  // namespace
}  // namespace ovpolicy::policy::configs
