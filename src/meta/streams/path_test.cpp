/*
 * Runs tables over the two lexical path functions and over `Streams::RelativePath`, which chooses
 * between the relative form and the given path. Failure messages carry the inputs, since rows
 * share one assertion.
 */
#include "meta/streams/path.h"

#include <gtest/gtest.h>

#include "meta/streams/streams.h"

namespace ovpolicy::meta::streams {
namespace {

TEST(CleanPathTest, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b/.", "a/b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"/../a", "/a"},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/a/b/../../..", "/"},
      {"./../x/", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// The rows cover targets below, above and beside the base. "a/b" against "a/bc" shows that whole
// steps are compared, not characters: the shared "b" does not count as a match.
TEST(RelPathTest, Cases) {
  const struct {
    const char* base;
    const char* target;
    const char* want;  // nullptr: no relative form
  } cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/b", "."},  {"/a/b", "/a/x/y", "../x/y"},
      {"/a/b/c", "/a", "../.."},   {"/a/b", "/", "../.."}, {"/", "/a", "a"},
      {".", "a/b", "a/b"},         {"a", "b", "../b"},     {"a/b", "a/bc", "../bc"},
      {"../a", "b", nullptr},      {"/a", "b", nullptr},   {"a", "/b", nullptr},
      {"a/../..", "..", "."},
  };
  for (const auto& c : cases) {
    const auto got = RelPath(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " " << c.target << " gave " << got.value_or("");
    } else {
      // Stops the test here on an empty result, because the next line dereferences `got`.
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

// Five steps up to "x.vyr" take 20 characters against 6 for "/x.vyr", so the absolute path stays;
// "../tests/a.policytest.vyr" is shorter than its absolute form and replaces it.
TEST(RelativePathTest, ShowsTheShorterForm) {
  const struct {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"/work/policies", "/work/policies/a.policy.vyr", "a.policy.vyr"},  // inside
      {"/work/policies", "/work/policies/sub/b.policy.vyr", "sub/b.policy.vyr"},
      {"/work/policies", "/work/tests/a.policytest.vyr", "../tests/a.policytest.vyr"},  // sibling
      {"/a/b/c/d/e", "/x.vyr", "/x.vyr"},   // "../../../../../x.vyr" is longer: kept
      {"/work", "rel/a.vyr", "rel/a.vyr"},  // absolute against relative
      {"work", "/abs/a.vyr", "/abs/a.vyr"},
      {"", "/work/a.vyr", "/work/a.vyr"},  // empty base
      {"/work", "", ""},
      {"policies", "policies/./x.vyr", "x.vyr"},
      {".", "./x.vyr", "x.vyr"},
      {"/work/p", "/work/p", "."},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps one base path from affecting the next.
    Streams s;
    s.SetBasePath(c.base);
    // The base is kept as given: cleaning would have turned the empty one into ".".
    EXPECT_EQ(s.BasePath, c.base);
    EXPECT_EQ(s.RelativePath(c.path), c.want) << c.base << " " << c.path;
  }
}

}  // namespace
}  // namespace ovpolicy::meta::streams
