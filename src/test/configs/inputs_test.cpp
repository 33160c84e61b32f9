/*
 * Checks how the locals and inputs of a decoded test file build on each other. Locals are resolved
 * first, their context evaluates the file-level inputs, and the resulting map is the outer one for
 * a resource's own block. The remaining tests cover absent blocks, failing inputs and locals that
 * refer to later ones.
 */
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

// Reads an input back as a plain value. An entry of another kind fails the test but yields a
// default value, so the caller can go on; a missing name makes `at` throw.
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
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  LocalsResult locals = PrepareLocalsBlock(&*d.File->LocalsBlock);
  ASSERT_TRUE(locals.Diags.empty()) << locals.Diags.Error();
  InputsResult file =
      PrepareInputsBlockWithContext(&*d.File->InputsBlock, nullptr, locals.Ctx.get());
  ASSERT_TRUE(file.Diags.empty()) << file.Diags.Error();
  InputsResult kase =
      PrepareInputsBlockWithContext(&*d.File->Resources[0].InputsBlock, file.Inputs, nullptr);
  ASSERT_TRUE(kase.Diags.empty()) << kase.Diags.Error();
  // b and c come from the case block, and a is carried over from the file's map.
  ASSERT_EQ(kase.Inputs->size(), 3u);
  EXPECT_TRUE(ValueOf(*kase.Inputs, "a").RawEquals(value::NumberIntVal(10)));
  EXPECT_TRUE(ValueOf(*kase.Inputs, "b").RawEquals(value::StringVal("case")));
  EXPECT_TRUE(ValueOf(*kase.Inputs, "c").RawEquals(value::True()));
  // The file-level map is not changed by the override.
  EXPECT_TRUE(ValueOf(*file.Inputs, "b").RawEquals(value::StringVal("file")));
  // Without a block the outer map itself comes back.
  InputsResult none = PrepareInputsBlockWithContext(nullptr, file.Inputs, nullptr);
  EXPECT_EQ(none.Inputs, file.Inputs);
  EXPECT_TRUE(none.Diags.empty());
}

TEST(PrepareInputsBlockTest, FailedInputStillGetsAnEntry) {
  Decoded d = Decode(R"(inputs {
  bad  = local.x
  good = 1
}
)");
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  // Without a context `local.x` cannot be evaluated, which makes `bad` fail while `good` still
  // succeeds.
  InputsResult r = PrepareInputsBlockWithContext(&*d.File->InputsBlock, nullptr, nullptr);
  ASSERT_EQ(r.Inputs->size(), 2u);
  EXPECT_TRUE(r.Inputs->contains("bad"));
  // Columns 10-15 cover just `local`, the root of the reference, with the end column exclusive.
  std::vector<std::string> want = {
      "Variables not allowed | Variables may not be used here. | t.policytest.vyr:2,10-15"};
  EXPECT_EQ(Lines(r.Diags), want);
}

TEST(PrepareLocalsBlockTest, NoBlockGivesNothing) {
  LocalsResult r = PrepareLocalsBlock(nullptr);
  EXPECT_EQ(r.Ctx, nullptr);
  EXPECT_TRUE(r.Values.empty());
  EXPECT_TRUE(r.Diags.empty());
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
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  // Pass one resolves a and w, then b, c and d take one pass each: four passes, within the limit
  // of six for five locals.
  LocalsResult r = PrepareLocalsBlock(&*d.File->LocalsBlock);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  ASSERT_EQ(r.Values.size(), 5u);
  EXPECT_TRUE(r.Values.at("d").RawEquals(value::NumberIntVal(4)));
  ASSERT_TRUE(r.Ctx->Variables->contains("local"));
  // `local` is rebuilt after the last pass, so it includes d, which no pass could have published.
  EXPECT_EQ(r.Ctx->Variables->at("local").Type().Attributes().size(), 5u);
}

}  // namespace
}  // namespace ovpolicy::test::configs
