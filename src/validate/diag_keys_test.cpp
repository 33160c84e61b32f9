/*
 * Pins down the exact bytes of the keys and the behavior built on them. The key tests compare
 * whole strings, while the de-duplication and sorting tests pass small mixed lists through and
 * check which entries survive and in what order. The byte offsets in At stay zero because neither
 * key uses them.
 */
#include "validate/diag_keys.h"

#include <gtest/gtest.h>

namespace ovpolicy::validate {
namespace {

vyr::Range At(const char* file, int line, int col, int endCol) {
  return vyr::Range{file, vyr::Pos{line, col, 0}, vyr::Pos{line, endCol, 0}};
}

std::vector<std::string> Summaries(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) out.push_back(d->Summary);
  return out;
}

TEST(DiagKeysTest, KeyWithAndWithoutSubject) {
  auto located = vyr::MakeDiagnostic(vyr::DiagError, "S", "D", At("a.policy", 3, 1, 5));
  // The literal is split after each \x1f because a hex escape takes every hex digit that follows,
  // and "D" is one.
  EXPECT_EQ(DiagKey(*located),
            "S\x1f"
            "D\x1f"
            "a.policy:3,1-5");
  auto bare = vyr::MakeDiagnostic(vyr::DiagWarning, "S", "D");
  EXPECT_EQ(DiagKey(*bare),
            "S\x1f"
            "D\x1f");
}

TEST(DiagKeysTest, DedupeKeepsFirstOfEachKeyAcrossSeverities) {
  vyr::Diagnostics diags{
      vyr::MakeDiagnostic(vyr::DiagError, "first", "d", At("a", 1, 1, 4)),
      vyr::MakeDiagnostic(vyr::DiagWarning, "first", "d", At("a", 1, 1, 4)),
      vyr::MakeDiagnostic(vyr::DiagError, "first", "d", At("a", 1, 1, 5)),
      vyr::MakeDiagnostic(vyr::DiagError, "other", "d"),
  };
  auto out = DedupeDiags(diags);
  ASSERT_EQ(out.size(), 3u);
  // The pointers are compared, so the surviving entry must be the first object itself and not an
  // equal one. Here the error wins over the later warning only because it comes first.
  EXPECT_EQ(out[0], diags[0]);
  EXPECT_EQ(out[0]->Severity, vyr::DiagError);
  EXPECT_EQ(out[1], diags[2]);  // differs only in the end column
  EXPECT_EQ(out[2], diags[3]);
}

TEST(DiagKeysTest, SortByFileLineColumnUnlocatedLast) {
  vyr::Diagnostics diags{
      vyr::MakeDiagnostic(vyr::DiagError, "none-b", "x"),
      vyr::MakeDiagnostic(vyr::DiagError, "a10", "x", At("a.policy", 10, 1, 2)),
      vyr::MakeDiagnostic(vyr::DiagError, "none-a", "y"),
      vyr::MakeDiagnostic(vyr::DiagError, "b1", "x", At("b.policy", 1, 1, 2)),
      vyr::MakeDiagnostic(vyr::DiagError, "a9c3", "x", At("a.policy", 9, 3, 4)),
      vyr::MakeDiagnostic(vyr::DiagError, "a9c2", "x", At("a.policy", 9, 2, 4)),
  };
  SortDiagnostics(diags);
  EXPECT_EQ(Summaries(diags),
            (std::vector<std::string>{"a9c2", "a9c3", "a10", "b1", "none-a", "none-b"}));
  // The explicit length keeps the embedded NULs: 8 bytes of file name, two numbers of 9 digits and
  // three NULs make 29.
  EXPECT_EQ(DiagnosticSortKey(*diags[0]), std::string("a.policy\0"
                                                      "000000009\0"
                                                      "000000002\0",
                                                      29) +
                                              DiagKey(*diags[0]));
  std::string unlocated(1, '\xff');
  unlocated += DiagKey(*diags[5]);
  EXPECT_EQ(DiagnosticSortKey(*diags[5]), unlocated);
}

TEST(DiagKeysTest, ProviderPrefix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"example_thing_sub", "example"},
               {"example", "example"},
               {"_example", "_example"},
               {"a_", "a"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(ProviderPrefix(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ovpolicy::validate
