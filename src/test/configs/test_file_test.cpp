/*
 * Checks the decoding of policy test files from inline sources, first one file that uses every
 * block, then a table of malformed ones, and last the reading of plugin entries. The plugin test
 * runs in two stages, since Decode only stores the entries and PluginSources evaluates them. Many
 * expectations are exact source positions, so adding or removing a line in an inline source shifts
 * the line numbers expected after it.
 */
#include "test/configs/test_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/configs/decode_testing.h"
#include "test/configs/plugin_sources.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::test::configs {
namespace {

using testing::Decode;
using testing::Decoded;
using testing::Lines;

TEST(TestFileTest, DecodesEveryBlock) {
  Decoded d = Decode(R"(policytest {
  targets = ["a.policy.vyr"]
  orvane_config {
    required_version = ">= 1.0"
  }
  plugins {
    p = { source = "./p" }
  }
}
locals {
  x = 1
}
inputs {
  i = "v"
}
resource "t_a" "one" {
  expect_failure = true
  skip = true
  attrs = { n = local.x }
  meta = { operation = "create" }
  prior_attrs = {}
  inputs {
    j = 2
  }
}
resource "t_a" "two" {}
provider "p" "main" {
  attrs = {}
}
module "./m" "mod" {
  expect_failure = false
}
data "d_t" "look" {
  attrs = {}
}
)");
  EXPECT_TRUE(d.Diags.empty()) << d.Diags.Error();
  // The expectation above does not stop the test, so this dereference relies on Decode having
  // returned a file.
  const TestFile& f = *d.File;
  ASSERT_TRUE(f.PolicyTestBlock);
  EXPECT_EQ(f.PolicyTestBlock->Targets, std::vector<std::string>{"a.policy.vyr"});
  ASSERT_TRUE(f.PolicyTestBlock->OrvaneConfig);
  EXPECT_EQ(f.PolicyTestBlock->OrvaneConfig->RequiredVersion, ">= 1.0");
  ASSERT_TRUE(f.PolicyTestBlock->PluginsBlock);
  EXPECT_EQ(f.PolicyTestBlock->PluginsBlock->Plugins.count("p"), 1u);
  ASSERT_TRUE(f.LocalsBlock);
  EXPECT_EQ(f.LocalsBlock->Locals.count("x"), 1u);
  ASSERT_TRUE(f.InputsBlock);
  EXPECT_EQ(f.InputsBlock->Inputs.count("i"), 1u);

  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(f.Resources.size(), 2u);
  const Resource& r = f.Resources[0];
  EXPECT_EQ(r.Type, "t_a");
  EXPECT_EQ(r.Name, "one");
  EXPECT_TRUE(r.ExpectFailure);
  EXPECT_TRUE(r.Skip);
  ASSERT_NE(r.Attrs, nullptr);
  // The member holds the whole attribute, name included, not its value; `local.x` inside it is not
  // resolved at this point.
  EXPECT_EQ(r.Attrs->Name, "attrs");
  ASSERT_NE(r.PriorAttrs, nullptr);
  EXPECT_EQ(r.Meta.GetAttr("operation").AsString(), "create");
  ASSERT_TRUE(r.InputsBlock);
  EXPECT_EQ(r.InputsBlock->Inputs.count("j"), 1u);
  EXPECT_EQ(r.TypeRange.String(), "t.policytest.vyr:16,1-9");
  // A label's range includes its quotes: the five characters of "t_a" with them start at column
  // 10, giving 10-15.
  EXPECT_EQ(r.TypeLabelRange.String(), "t.policytest.vyr:16,10-15");
  EXPECT_EQ(r.NameLabelRange.String(), "t.policytest.vyr:16,16-21");
  // The definition range runs from the block type to the end of the last label and leaves out the
  // opening brace.
  EXPECT_EQ(r.DefRange.String(), "t.policytest.vyr:16,1-21");
  // This covers the value alone: `true` starts at column 20, after two spaces of indent and
  // `expect_failure = `.
  EXPECT_EQ(r.ExpectFailureRange.String(), "t.policytest.vyr:17,20-24");

  // Absent attributes leave false, none and the no-value.
  const Resource& two = f.Resources[1];
  EXPECT_FALSE(two.ExpectFailure);
  EXPECT_FALSE(two.Skip);
  EXPECT_EQ(two.Attrs, nullptr);
  EXPECT_TRUE(two.Meta.IsNoValue());
  EXPECT_FALSE(two.InputsBlock);

  ASSERT_EQ(f.Providers.size(), 1u);
  EXPECT_EQ(f.Providers[0].Type, "p");
  EXPECT_EQ(f.Providers[0].Name, "main");
  ASSERT_EQ(f.Modules.size(), 1u);
  EXPECT_EQ(f.Modules[0].Source, "./m");
  EXPECT_EQ(f.Modules[0].Name, "mod");
  EXPECT_EQ(f.Modules[0].SourceLabelRange.String(), "t.policytest.vyr:30,8-13");
  ASSERT_EQ(f.Datasources.size(), 1u);
  EXPECT_EQ(f.Datasources[0].Type, "d_t");
  ASSERT_NE(f.Datasources[0].Attrs, nullptr);
}

TEST(TestFileTest, DecoderErrors) {
  struct Case {
    std::string src;
    std::string summary;
  } cases[] = {
      {"policytest {}\npolicytest {}\n", "Duplicate policytest block"},
      {"resource \"a\" {}\n", "Missing name for resource"},
      {"resource \"a\" \"b\" {\n  skip = \"maybe\"\n}\n", "Unsuitable value type"},
      {"resource \"a\" \"b\" {\n  attrs = x\n}\nprovider \"p\" \"q\" {\n  skip = true\n}\n",
       "Unsupported argument"},
      {"locals {\n  inner {}\n}\n", "Unexpected \"inner\" block"},
      {"unknown = 1\n", "Unsupported argument"},
  };
  // In the fourth source `attrs = x` names an unknown variable, yet the first error is the
  // provider's `skip`, because decoding keeps `attrs` unevaluated.
  for (const Case& c : cases) {
    Decoded d = Decode(c.src);
    ASSERT_TRUE(d.Diags.HasErrors()) << c.src;
    // Only the first diagnostic is compared, so a source may yield more. The ASSERT before it
    // guards the index.
    EXPECT_EQ(d.Diags[0]->Summary, c.summary) << c.src;
  }
}

TEST(PluginSourcesTest, EntriesAndErrors) {
  Decoded d = Decode(R"(policytest {
  plugins {
    good = { source = "./bin/good" }
    extra = { source = "x", other = 1 }
    nosource = { path = "x" }
    nullsource = { source = null }
    notobject = "x"
    isnull = null
    broken = { source = var.x }
    number = { source = 5 }
  }
}
)");
  // Decoding succeeds even with the bad entries, which shows that their errors come from
  // PluginSources alone.
  ASSERT_TRUE(d.Diags.empty()) << d.Diags.Error();
  PluginSourcesResult r = PluginSources(*d.File->PolicyTestBlock->PluginsBlock);
  // Bad entries are dropped one by one without spoiling the rest: of eight, `good`, `extra` and
  // `number` remain.
  ASSERT_EQ(r.Sources.size(), 3u);
  EXPECT_EQ(r.Sources.at("good").Source, "./bin/good");
  // The surplus `other` attribute is tolerated and does not make the entry invalid.
  EXPECT_EQ(r.Sources.at("extra").Source, "x");
  // The number 5 is converted to the string "5" instead of being refused.
  EXPECT_EQ(r.Sources.at("number").Source, "5");
  // One diagnostic per bad entry and the evaluation error of `broken`, in source order.
  std::vector<std::string> want = {
      "Invalid plugin configuration | Plugin \"nosource\" had invalid configuration. Must be an "
      "object with 'source' attribute. | t.policytest.vyr:5,5-13",
      "Invalid plugin configuration | Plugin \"nullsource\" had invalid configuration. Must be an "
      "object with 'source' attribute. | t.policytest.vyr:6,5-15",
      "Invalid plugin configuration | Plugin \"notobject\" had invalid configuration. Must be an "
      "object with 'source' attribute. | t.policytest.vyr:7,5-14",
      "Invalid plugin configuration | Plugin \"isnull\" had invalid configuration. Must be an "
      "object with 'source' attribute. | t.policytest.vyr:8,5-11",
      "Variables not allowed | Variables may not be used here. | t.policytest.vyr:9,25-28",
  };
  EXPECT_EQ(Lines(r.Diags), want);
  // The entry type has one attribute and it is required, which is why `nosource` fails.
  EXPECT_EQ(PluginEntryType().Attributes().size(), 1u);
  EXPECT_TRUE(PluginEntryType().OptionalAttributes().empty());
}

}  // namespace
}  // namespace ovpolicy::test::configs
