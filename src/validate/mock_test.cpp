#include "validate/mock.h"

#include <gtest/gtest.h>

#include "value/type.h"
#include "value/value.h"
#include "vyr/range.h"

namespace ovpolicy::validate {
namespace {

using value::ValueType;

ValueType Schema() {
  return ValueType::Object({{"name", ValueType::String()}, {"versioning", ValueType::Bool()}});
}

TEST(PrepareMockValueTest, AnObjectThatFitsAsItIsComesBackAsItIs) {
  auto v = *value::ObjectVal(
      {{"name", value::StringVal("bucket-1")}, {"versioning", value::BoolVal(true)}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, false);
  EXPECT_TRUE(f.Diags.empty());
  EXPECT_TRUE(f.Value.RawEquals(v));
}

TEST(PrepareMockValueTest, AnUntypedNullAttributeTakesTheSchemaType) {
  auto v = *value::ObjectVal(
      {{"name", value::NullVal(ValueType::Dynamic())}, {"versioning", value::BoolVal(true)}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, false);
  EXPECT_TRUE(f.Diags.empty());
  EXPECT_FALSE(f.Value.RawEquals(v));
  EXPECT_TRUE(f.Value.Type() == Schema());
}

TEST(PrepareMockValueTest, AnObjectInsideACollectionGetsItsMissingAttributes) {
  auto v = *value::ObjectVal({{"name", value::StringVal("bucket-1")}});
  MockFit f = PrepareMockValue(v, Schema(), {}, vyr::Range{}, true);
  EXPECT_TRUE(f.Diags.empty());
  EXPECT_TRUE(f.Value.Type() == Schema());
  EXPECT_TRUE(
      f.Value.RawEquals(*value::ObjectVal({{"name", value::StringVal("bucket-1")},
                                           {"versioning", value::NullVal(ValueType::Bool())}})));
}

}  // namespace
}  // namespace ovpolicy::validate
