/*
 * Checks the input flags and their merging, from single `Set` calls up to `ToPolicyOpts` on a real
 * file and on the process environment. An `Inputs` is built either directly or through a parsed
 * flag set, then judged by its text form, the resulting map and the diagnostics. Tests that need a
 * parser create their own, so no parsed file carries over between them.
 */
#include "meta/inputs/inputs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace ovpolicy::meta::inputs {
namespace {

namespace fs = std::filesystem;

TEST(InputsTest, StringsListInInsertionOrder) {
  Values values;
  // The names z, a, m arrive unsorted, so output sorted by name would fail here.
  ASSERT_FALSE(values.Set("z=1").has_value());
  ASSERT_FALSE(values.Set("a=2=3").has_value());
  ASSERT_FALSE(values.Set("m=").has_value());
  EXPECT_EQ(values.String(), "z=1,a=2=3,m=");
  Files files;
  EXPECT_EQ(files.String(), "");
  ASSERT_FALSE(files.Set("b.vyr").has_value());
  // Paths are compared as text, so "./b.vyr" is accepted beside "b.vyr".
  ASSERT_FALSE(files.Set("./b.vyr").has_value());
  ASSERT_FALSE(files.Set("a.vyr").has_value());
  EXPECT_EQ(files.String(), "b.vyr,./b.vyr,a.vyr");
  const std::optional<errors::Error> again = files.Set("a.vyr");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Message(), "input file \"a.vyr\" already set");
  EXPECT_EQ(files.Paths().size(), 3u);
}

TEST(InputsTest, FlagsBindBothFlags) {
  flags::FlagSet set("test");
  std::shared_ptr<Inputs> in = Flags(set);
  EXPECT_EQ(set.Usage(),
            "Usage of test:\n  -input\n    \tinput\n  -input-file\n    \tinput file\n");
  // In "-input=b=2" only the first "=" ends the flag name, which leaves "b=2" for `Values::Set`.
  ASSERT_FALSE(set.Parse({"-input", "a=1", "--input-file=f.vyr", "-input=b=2"}).has_value());
  EXPECT_EQ(in->Values.String(), "a=1,b=2");
  EXPECT_EQ(in->Files.String(), "f.vyr");
}

// A value nested far deeper than the parser allows gets its nesting diagnostic, not a crash;
// the name is still defined.
TEST(InputsTest, DeeplyNestedFileValue) {
  const testsupport::TempDir dir("meta_inputs_test-");
  const std::string path = dir / "deep.vyr";
  {
    // The inner scope closes the stream, so the whole file is on disk before the parser reads it.
    std::ofstream out(path);
    out << "deep = " << std::string(100000, '[') << std::string(100000, ']') << "\nok = 1\n";
  }
  Inputs in;
  ASSERT_FALSE(in.Files.Set(path).has_value());
  vyr::vyrparse::Parser parser;
  PolicyOptsResult res = in.ToPolicyOpts(parser, {});
  ASSERT_TRUE(res.Diags.HasErrors());
  EXPECT_EQ(res.Diags[0]->Summary, "Nesting too deep");
  // `ok` follows the nested value, so finding it shows that parsing went on past the error.
  EXPECT_EQ(res.Inputs.count("ok"), 1u);
  // The file joined the parser's map, so its diagnostics can show source snippets.
  EXPECT_EQ(parser.Files().count(path), 1u);
}

TEST(InputsTest, ProcessEnvironmentIsACopy) {
  ASSERT_EQ(::setenv("OVPOLICY_INPUT_from_env", "v=1", 1), 0);
  const std::vector<std::string> env = ProcessEnvironment();
  ::unsetenv("OVPOLICY_INPUT_from_env");
  // The variable is already unset here, so the entry can only come from the copied strings.
  EXPECT_NE(std::find(env.begin(), env.end(), "OVPOLICY_INPUT_from_env=v=1"), env.end());
  Inputs in;
  vyr::vyrparse::Parser parser;
  PolicyOptsResult res = in.ToPolicyOpts(parser, env);
  ASSERT_EQ(res.Inputs.count("from_env"), 1u);
  const auto* text =
      dynamic_cast<const policy::lang::StringInput*>(res.Inputs.at("from_env").get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Value, "v=1");
}

}  // namespace
}  // namespace ovpolicy::meta::inputs
