#include "vyr/vyrparse/parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovpolicy::vyr::vyrparse {
namespace {

namespace fs = std::filesystem;

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vyrparse_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  fs::path dir_;
};

// The first parse returns the syntax error; the second the same file and no diagnostics, also
// after the file on disk changed.
TEST_F(ParserTest, NativeFileParsedOnce) {
  Parser p = NewParser();
  const std::string path = Path("a.policy.vyr");
  Write(path, "a = \n");
  ParseResult first = p.ParseVYRFile(path);
  ASSERT_NE(first.File, nullptr);
  EXPECT_TRUE(first.Diags.HasErrors());
  Write(path, "a = 1\n");
  ParseResult second = p.ParseVYRFile(path);
  EXPECT_EQ(second.File, first.File);
  EXPECT_TRUE(second.Diags.empty());
  EXPECT_EQ(second.File->Bytes, "a = \n");
  ASSERT_EQ(p.Files().size(), 1u);
  EXPECT_EQ(p.Files().at(path), first.File);
}

TEST_F(ParserTest, MissingNativeFileIsNotStored) {
  Parser p;
  const std::string path = Path("missing.vyr");
  ParseResult r = p.ParseVYRFile(path);
  EXPECT_EQ(r.File, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Failed to read file");
  EXPECT_EQ(r.Diags[0]->Detail, "The configuration file \"" + path + "\" could not be read.");
  EXPECT_FALSE(r.Diags[0]->Subject.has_value());
  EXPECT_TRUE(p.Files().empty());
}

// A JSON file that cannot be opened leaves an entry without a file; the next request reads the
// file again and fills the entry.
TEST_F(ParserTest, MissingJsonFileIsTriedAgain) {
  Parser p;
  const std::string path = Path("b.policy.json");
  ParseResult r = p.ParseJSONFile(path);
  EXPECT_EQ(r.File, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Failed to open file");
  ASSERT_EQ(p.Files().count(path), 1u);
  EXPECT_EQ(p.Files().at(path), nullptr);

  Write(path, "{\"a\": 1,}");
  ParseResult again = p.ParseJSONFile(path);
  ASSERT_NE(again.File, nullptr);
  EXPECT_EQ(again.Diags.size(), 2u);  // the trailing comma, then the replaced root
  EXPECT_EQ(p.Files().at(path), again.File);
  ParseResult cached = p.ParseJSONFile(path);
  EXPECT_EQ(cached.File, again.File);
  EXPECT_TRUE(cached.Diags.empty());
}

TEST_F(ParserTest, CachedNameIgnoresNewBytes) {
  Parser p;
  ParseResult first = p.ParseVYR("a = 1\n", "x.vyr");
  EXPECT_TRUE(first.Diags.empty());
  ParseResult second = p.ParseVYR("this is { not valid", "x.vyr");
  EXPECT_EQ(second.File, first.File);
  EXPECT_TRUE(second.Diags.empty());
  EXPECT_EQ(second.File->Bytes, "a = 1\n");
}

TEST_F(ParserTest, ParseFileChoosesTheSyntaxBySuffix) {
  Parser p;
  const std::string native = Path("p.policy.vyr");
  const std::string jsonPath = Path("p.policy.json");
  Write(native, "a = 1\n");
  Write(jsonPath, "{\"a\": 1}");
  ParseResult n = p.ParseFile(native);
  ParseResult j = p.ParseFile(jsonPath);
  ASSERT_NE(n.File, nullptr);
  ASSERT_NE(j.File, nullptr);
  EXPECT_TRUE(n.Diags.empty()) << n.Diags.Error();
  EXPECT_TRUE(j.Diags.empty()) << j.Diags.Error();
  // The JSON form's navigation answers property paths; the native one block headers.
  const std::string jsonText = "{\"x\": {\"y\": 1}}";
  Write(Path("q.json"), jsonText);
  ParseResult q = p.ParseFile(Path("q.json"));
  ASSERT_NE(q.File, nullptr);
  EXPECT_EQ(q.File->Nav->ContextString(8), "x");
  EXPECT_EQ(p.Files().size(), 3u);
}

// A batch gives what the same requests one after another give, in order: the files, each
// diagnostic, and the map entries; a repeated name meets the map its first request left, and
// a name parsed before comes back without diagnostics. Enough files that several threads parse.
TEST_F(ParserTest, ParseFilesMatchesOneRequestAfterAnother) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    const std::string num = std::to_string(100 + i);
    const std::string native = Path(std::string("f").append(num).append(".policy.vyr"));
    Write(native,
          i % 3 == 0 ? std::string("a = \n") : std::string("a = ").append(num).append("\n"));
    names.push_back(native);
    if (i % 10 == 0) names.push_back(native);  // asked for twice
    if (i % 7 == 0) {
      const std::string json = Path(std::string("j").append(num).append(".policy.json"));
      Write(json, i % 2 == 0 ? "{\"a\": 1}" : "{\"a\": 1,}");
      names.push_back(json);
    }
  }
  names.push_back(Path("missing.policy.vyr"));
  names.push_back(Path("missing.policy.json"));
  names.push_back(Path("missing.policy.json"));  // an entry without a file is read again
  const std::string before = Path("f105.policy.vyr");

  Parser one;
  Parser batch;
  ParseResult early = one.ParseFile(before);
  ParseResult batchEarly = batch.ParseFile(before);
  std::vector<ParseResult> expected;
  for (const std::string& n : names) expected.push_back(one.ParseFile(n));
  std::vector<ParseResult> got = batch.ParseFiles(names);

  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(got[i].File == nullptr, expected[i].File == nullptr);
    if (got[i].File != nullptr) {
      EXPECT_EQ(got[i].File->Bytes, expected[i].File->Bytes);
    }
    EXPECT_EQ(got[i].Diags.Error(), expected[i].Diags.Error());
    EXPECT_EQ(got[i].Diags.size(), expected[i].Diags.size());
  }
  EXPECT_EQ(got[names.size() - 1].Diags.size(), 1u);  // the missing JSON file, again
  EXPECT_EQ(got[0].File, got[1].File);                // the repeated name: one file
  EXPECT_TRUE(got[1].Diags.empty());
  ASSERT_EQ(batch.Files().size(), one.Files().size());
  for (const auto& [name, file] : one.Files()) {
    ASSERT_EQ(batch.Files().count(name), 1u) << name;
    EXPECT_EQ(batch.Files().at(name) == nullptr, file == nullptr) << name;
  }
  EXPECT_EQ(batch.Files().at(before), batchEarly.File);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrparse
