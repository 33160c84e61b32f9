#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr std::string_view kSrc =
    "top = 1\n"           // bytes 0-7
    "outer \"a\" {\n"     // 8-19
    "  inner {\n"         // 20-29
    "    x = \"deep\"\n"  // 30-43
    "  }\n"               // 44-47
    "  y = 2\n"           // 48-55
    "}\n"                 // 56-57
    "other {}\n";         // 58-66

std::int64_t OffsetOf(std::string_view needle) {
  return static_cast<std::int64_t>(kSrc.find(needle));
}

TEST(BodyPositionTest, BlocksFromOutermostToInnermost) {
  auto r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
  ASSERT_FALSE(r.Diags.HasErrors());
  const Body& body = *r.NativeBody;

  const auto path = body.BlocksAtPos(OffsetOf("deep"));
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0]->Type, "outer");
  EXPECT_EQ(path[0]->Labels, std::vector<std::string>{"a"});
  EXPECT_EQ(path[1]->Type, "inner");
  EXPECT_EQ(body.InnermostBlockAtPos(OffsetOf("deep"))->Type, "inner");
  EXPECT_EQ(body.OutermostBlockAtPos(OffsetOf("deep"))->Type, "outer");
  EXPECT_EQ(body.InnermostBlockAtPos(OffsetOf("y = 2"))->Type, "outer");
  EXPECT_EQ(body.OutermostBlockAtPos(OffsetOf("other"))->Type, "other");

  EXPECT_TRUE(body.BlocksAtPos(OffsetOf("top")).empty());
  EXPECT_EQ(body.InnermostBlockAtPos(OffsetOf("top")), nullptr);
  EXPECT_EQ(body.OutermostBlockAtPos(static_cast<std::int64_t>(kSrc.size()) + 5), nullptr);
}

TEST(BodyPositionTest, AttributesAndExpressionsOfTheInnermostBody) {
  auto r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
  ASSERT_FALSE(r.Diags.HasErrors());
  const Body& body = *r.NativeBody;

  EXPECT_EQ(body.AttributeAtPos(OffsetOf("top"))->Name, "top");
  EXPECT_EQ(body.AttributeAtPos(OffsetOf("deep"))->Name, "x");
  EXPECT_EQ(body.AttributeAtPos(OffsetOf("y = 2"))->Name, "y");
  // Inside a block but on no attribute of it: the top-level attributes are not searched.
  EXPECT_EQ(body.AttributeAtPos(OffsetOf("inner {")), nullptr);

  // The expression is returned only where its own range holds the offset.
  const auto expr = body.OutermostExprAtPos(OffsetOf("deep"));
  ASSERT_NE(expr, nullptr);
  EXPECT_EQ(expr->Range().Start.Byte, OffsetOf("\"deep\""));
  EXPECT_EQ(body.OutermostExprAtPos(OffsetOf("x = ")), nullptr);
}

TEST(BodyPositionTest, NavigationNamesTheTopLevelBlock) {
  auto r = ParseConfig(kSrc, "t.vyr", vyr::kInitialPos);
  ASSERT_FALSE(r.Diags.HasErrors());
  const Navigation nav(r.NativeBody);
  EXPECT_EQ(nav.ContextString(OffsetOf("deep")), "outer \"a\"");
  const vyr::Range def = nav.ContextDefRange(OffsetOf("deep"));
  EXPECT_EQ(def.String(), "t.vyr:2,1-10");  // `outer "a"`
  EXPECT_EQ(nav.ContextString(OffsetOf("top")), "");
  EXPECT_EQ(nav.ContextDefRange(OffsetOf("top")), vyr::Range{});
}

// Lookups by offset read byte offsets without unpacking ranges: for ranges packed as offsets
// and for those kept whole (after a multi-byte character), from the start of a file and of a
// fragment further on, every offset in and around the source agrees with the full ranges.
TEST(BodyPositionTest, OffsetChecksAgreeWithTheFullRanges) {
  constexpr std::string_view kMixed =
      "blöck \"ä\" {\n"
      "  ünïcode = \"é\"\n  inner { z = 1 }\n"
      "  inner {\n    y = 2\n  }\n"
      "}\n"
      "plain { a = [1, 2] }\n";
  for (const vyr::Pos start : {vyr::kInitialPos, vyr::Pos(7, 3, 120)}) {
    auto r = ParseConfig(kMixed, "m.vyr", start);
    ASSERT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
    ASSERT_GT(r.NativeBody->Arena()->Positions().SideRanges(), 0u);  // some are kept whole
    std::vector<const Body*> bodies{r.NativeBody.get()};
    int checked = 0;
    while (!bodies.empty()) {
      const Body* body = bodies.back();
      bodies.pop_back();
      for (const auto& block : body->Blocks.Items) {
        const vyr::Range whole = block->Range();
        for (std::int64_t o = start.Byte - 1; o <= start.Byte + 1 + std::int64_t{kMixed.size()};
             ++o) {
          ASSERT_EQ(block->ContainsOffset(o), whole.ContainsOffset(o))
              << block->Type << " at " << o;
        }
        if (block->Body) bodies.push_back(block->Body.Get());
        ++checked;
      }
      for (const auto& [name, attr] : body->Attributes.Items) {
        const vyr::Range whole = attr->SrcRange();
        for (std::int64_t o = start.Byte - 1; o <= start.Byte + 1 + std::int64_t{kMixed.size()};
             ++o) {
          ASSERT_EQ(attr->ContainsOffset(o), whole.ContainsOffset(o)) << name << " at " << o;
        }
        ++checked;
      }
    }
    EXPECT_GE(checked, 5);
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
