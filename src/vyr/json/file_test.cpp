/*
 * Checks parsing from disk and from memory: the bytes, body and navigation of a good file, the
 * error for each kind of failed read, and the positions reported when parsing begins partway into
 * a file. The disk tests use a fixture that makes a scratch directory before each test and removes
 * it afterwards. The in-memory test needs no fixture.
 */
#include "vyr/json/file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "vyr/json/navigation.h"

namespace ovpolicy::vyr::json {
namespace {

namespace fs = std::filesystem;

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory,
    // which `TearDown` deletes whole.
    dir_ = fs::temp_directory_path() / ("jsonbody_file_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode stops newline translation, which would break comparisons with
    // `Bytes`.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(JsonFileTest, ParsesANamedFile) {
  const std::string path = Write("a.policy.json", "{\"a\": {\"b\": 1}}");
  FileResult r = ParseFile(path);
  ASSERT_NE(r.File, nullptr);
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_EQ(r.File->Bytes, "{\"a\": {\"b\": 1}}");
  EXPECT_EQ(r.File->Body.get(), r.JsonBody.get());
  ASSERT_NE(r.File->Nav, nullptr);
  // Byte 8 is the `b` of the inner property name, so the context is the enclosing property `a`.
  EXPECT_EQ(r.File->Nav->ContextString(8), "a");
  AttributesResult attrs = r.File->Body->JustAttributes();
  ASSERT_EQ(attrs.Attributes.count("a"), 1u);
  EXPECT_EQ(attrs.Attributes.at("a")->NameRange.Filename.Str(), path);
}

TEST_F(JsonFileTest, OpenAndReadFailures) {
  const std::string missing = (dir_ / "missing.json").string();
  FileResult r = ParseFile(missing);
  EXPECT_EQ(r.File, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Failed to open file");
  EXPECT_EQ(r.Diags[0]->Detail, "The file \"" + missing + "\" could not be opened.");
  EXPECT_FALSE(r.Diags[0]->Subject.has_value());

  // A directory is no regular file: refused, and read as nothing.
  const std::string dir = dir_.string();
  FileResult d = ParseFile(dir);
  EXPECT_EQ(d.File, nullptr);
  ASSERT_EQ(d.Diags.size(), 1u);
  EXPECT_EQ(d.Diags[0]->Summary, "Failed to read file");
  EXPECT_EQ(d.Diags[0]->Detail, "The file \"" + dir + "\" is not a regular file (a directory).");
}

// The start position shifts every range; a root that is not an object or array is replaced by
// an empty object at line 1, column 1 of the file (not at the start position).
TEST(JsonParseTest, StartPositionAndPlaceholderRoot) {
  FileResult r = ParseWithStartPos("{\"a\": 1}", "x.json", Pos{3, 5, 40});
  ASSERT_TRUE(r.Diags.empty());
  AttributesResult attrs = r.JsonBody->JustAttributes();
  // The brace takes column 5, byte 40, so the name's opening quote is at column 6, byte 41.
  EXPECT_EQ(attrs.Attributes.at("a")->NameRange.Start, (Pos{3, 6, 41}));

  FileResult s = ParseWithStartPos("42", "x.json", Pos{3, 5, 40});
  ASSERT_EQ(s.Diags.size(), 1u);
  EXPECT_EQ(s.Diags[0]->Summary, "Root value must be object");
  EXPECT_EQ(s.Diags[0]->Subject->Start, (Pos{3, 5, 40}));
  const auto* root = AsObject(s.JsonBody->Val());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Attrs.empty());
  EXPECT_EQ(root->OpenRange(), (Range{"x.json", kInitialPos, kInitialPos}));
  EXPECT_EQ(root->CloseRange, Range{});
  // Only the tree gets the placeholder; the file keeps the source text as given.
  EXPECT_EQ(s.File->Bytes, "42");
}

}  // namespace
}  // namespace ovpolicy::vyr::json
