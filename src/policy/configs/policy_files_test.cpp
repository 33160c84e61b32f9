#include "policy/configs/policy_files.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ovpolicy::policy::configs {
namespace {

TEST(LabelsLessTest, OrdersByFirstLabelThenByName) {
  const struct {
    std::pair<std::string, std::string> a, b;
    bool less;  // a before b
  } cases[] = {
      {{"aws_s3", "z"}, {"aws_sqs", "a"}, true},  // the first label decides
      {{"aws_sqs", "a"}, {"aws_s3", "z"}, false},
      {{"aws", "z"}, {"aws_s3", "a"}, true},  // a prefix sorts first
      {{"aws_s3", "a"}, {"aws", "z"}, false},
      {{"t", "named_1"}, {"t", "named_10"}, true},  // equal first labels: the name decides
      {{"t", "named_10"}, {"t", "named_1"}, false},
      {{"t", "b"}, {"t", "a"}, false},
      {{"t", "same"}, {"t", "same"}, false},  // equal is not less, either way
      {{"", ""}, {"", "x"}, true},
  };
  const LabelsLess less;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.first + "." + c.a.second + " < " + c.b.first + "." + c.b.second);
    EXPECT_EQ(less(addrs::ResourcePolicy{c.a.first, c.a.second},
                   addrs::ResourcePolicy{c.b.first, c.b.second}),
              c.less);
    EXPECT_EQ(less(addrs::ProviderPolicy{c.a.first, c.a.second},
                   addrs::ProviderPolicy{c.b.first, c.b.second}),
              c.less);
    EXPECT_EQ(less(addrs::ModulePolicy{c.a.first, c.a.second},
                   addrs::ModulePolicy{c.b.first, c.b.second}),
              c.less);
  }
}

}  // namespace
}  // namespace ovpolicy::policy::configs
