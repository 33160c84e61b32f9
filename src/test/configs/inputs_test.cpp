#include "test/configs/inputs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/lang/input.h"
#include "test/configs/decode_testing.h"
#include "test/configs/locals.h"
#include "value/value.h"

namespace ovpolicy::test::configs {
namespace {

using testing::Decode;
using testing::Decoded;
using testing::Lines;

value::TypedValue ValueOf(const policy::runtime::InputMap& m, const std::string& name) {
  auto* in = dynamic_cast<const policy::lang::ValueInput*>(m.at(name).get());
  EXPECT_NE(in, nullptr) << name;
  return in == nullptr ? value::TypedValue() : in->Value;
}

TEST(PrepareInputsBlockTest, CaseBlockOverridesOneFileInput) {
  Decoded d = Decode(R"(locals {
  base = 10
}
inputs {
  a = local.base
  b = "file"
}
resource "t" "r" {
  inputs {
    b = "case"
    c = true
  }
}
)");
  ASSERT_TRUE(d.diags.empty()) << d.diags.Error();
  LocalsResult locals = PrepareLocalsBlock(&*d.file->LocalsBlock);
  ASSERT_TRUE(locals.diags.empty()) << locals.diags.Error();
  InputsResult file =
      PrepareInputsBlockWithContext(&*d.file->InputsBlock, nullptr, locals.ctx.get());
  ASSERT_TRUE(file.diags.empty()) << file.diags.Error();
  InputsResult kase =
      PrepareInputsBlockWithContext(&*d.file->Resources[0].InputsBlock, file.inputs, nullptr);
  ASSERT_TRUE(kase.diags.empty()) << kase.diags.Error();
  ASSERT_EQ(kase.inputs->size(), 3u);
  EXPECT_TRUE(ValueOf(*kase.inputs, "a").RawEquals(value::NumberIntVal(10)));
  EXPECT_TRUE(ValueOf(*kase.inputs, "b").RawEquals(value::StringVal("case")));
  EXPECT_TRUE(ValueOf(*kase.inputs, "c").RawEquals(value::True()));
  // The file-level map is not changed by the override.
  EXPECT_TRUE(ValueOf(*file.inputs, "b").RawEquals(value::StringVal("file")));
  // Without a block the outer map itself comes back.
  InputsResult none = PrepareInputsBlockWithContext(nullptr, file.inputs, nullptr);
  EXPECT_EQ(none.inputs, file.inputs);
  EXPECT_TRUE(none.diags.empty());
}

TEST(PrepareInputsBlockTest, FailedInputStillGetsAnEntry) {
  Decoded d = Decode(R"(inputs {
  bad  = local.x
  good = 1
}
)");
  ASSERT_TRUE(d.diags.empty()) << d.diags.Error();
  InputsResult r = PrepareInputsBlockWithContext(&*d.file->InputsBlock, nullptr, nullptr);
  ASSERT_EQ(r.inputs->size(), 2u);
  EXPECT_TRUE(r.inputs->contains("bad"));
  std::vector<std::string> want = {
      "Variables not allowed | Variables may not be used here. | t.policytest.vyr:2,10-15"};
  EXPECT_EQ(Lines(r.diags), want);
}

TEST(PrepareLocalsBlockTest, NoBlockGivesNothing) {
  LocalsResult r = PrepareLocalsBlock(nullptr);
  EXPECT_EQ(r.ctx, nullptr);
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(r.diags.empty());
}

TEST(PrepareLocalsBlockTest, ChainResolvesOnePerPassWhateverTheOrder) {
  Decoded d = Decode(R"(locals {
  d = local.c + 1
  c = local.b + 1
  b = local.a + 1
  a = 1
  w = "warn-free"
}
)");
  ASSERT_TRUE(d.diags.empty()) << d.diags.Error();
  LocalsResult r = PrepareLocalsBlock(&*d.file->LocalsBlock);
  ASSERT_TRUE(r.diags.empty()) << r.diags.Error();
  ASSERT_EQ(r.values.size(), 5u);
  EXPECT_TRUE(r.values.at("d").RawEquals(value::NumberIntVal(4)));
  ASSERT_TRUE(r.ctx->Variables->contains("local"));
  EXPECT_EQ(r.ctx->Variables->at("local").Type().Attributes().size(), 5u);
}

}  // namespace
}  // namespace ovpolicy::test::configs
