// Tests of the native body checks that case files cannot show: what the rest of a
// PartialContent shares with its body, and that checking never changes a body.
#include <gtest/gtest.h>

#include <string>

#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

std::shared_ptr<const Body> ParseBody(const std::string& src) {
  ConfigResult r = ParseConfig(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.NativeBody;
}

TEST(BodyContentTest, RestSharesItemsAndLeavesTheBodyUnchanged) {
  auto body = ParseBody("a = 1\nb = 2\nblk \"x\" {}\n");
  vyr::BodySchema schema{{{"a", true}}, {{"blk", {"name"}}}};
  vyr::PartialContentResult first = body->PartialContent(schema);
  ASSERT_TRUE(first.Diags.empty()) << first.Diags.Error();
  auto rest = std::dynamic_pointer_cast<const Body>(first.Remain);
  ASSERT_NE(rest, nullptr);
  EXPECT_NE(rest.get(), body.get());
  // The rest reads the body's own lists rather than copies of them.
  EXPECT_EQ(&rest->Items(), body.get());
  EXPECT_EQ(rest->Items().Attributes.Items.at("b"), body->Attributes.Items.at("b"));
  EXPECT_EQ(rest->Items().Blocks.Items.front(), body->Blocks.Items.front());
  // The rest of a rest reads them too, and keeps the tree alive without the body.
  auto restOfRest = std::dynamic_pointer_cast<const Body>(
      rest->PartialContent(vyr::BodySchema{{{"b", false}}, {}}).Remain);
  ASSERT_NE(restOfRest, nullptr);
  EXPECT_EQ(&restOfRest->Items(), body.get());
  EXPECT_EQ(rest->HiddenAttrs(), (std::set<std::string>{"a"}));
  EXPECT_EQ(rest->HiddenBlocks(), (std::set<std::string>{"blk"}));
  EXPECT_TRUE(body->HiddenAttrs().empty());
  EXPECT_TRUE(body->HiddenBlocks().empty());

  // The content holds views of the body's own nodes.
  ASSERT_EQ(first.Content->Attributes.count("a"), 1u);
  EXPECT_EQ(first.Content->Attributes.at("a")->Expr.get(),
            static_cast<const vyr::Expression*>(body->Attributes.Items.at("a")->Expr.Get()));
  ASSERT_EQ(first.Content->Blocks.size(), 1u);
  EXPECT_EQ(first.Content->Blocks[0]->Body.get(),
            static_cast<const vyr::Body*>(body->Blocks.Items.front()->Body.Get()));

  // The same schema again on the original body finds everything again.
  vyr::PartialContentResult again = body->PartialContent(schema);
  EXPECT_TRUE(again.Diags.empty());
  EXPECT_EQ(again.Content->Attributes.size(), 1u);
  // On the rest, the required attribute is gone and the block type stays hidden.
  vyr::PartialContentResult second = rest->PartialContent(schema);
  ASSERT_EQ(second.Diags.size(), 1u);
  EXPECT_EQ(second.Diags[0]->Summary, "Missing required argument");
  EXPECT_TRUE(second.Content->Blocks.empty());
}

// A parsed body and every rest of it give the body's ranges, whole: a nested body's from its
// opening to its closing brace, and a zero-length one at its end; the rest's missing-item range
// is the body's.
TEST(BodyContentTest, RestsKeepTheRangesOfTheirBody) {
  auto top = ParseBody("a = 1\nouter {\n  b = 2\n  c = 3\n}\n");
  const Body& body = *top->Blocks.Items.front()->Body;
  const vyr::Range src = body.SrcRange();
  EXPECT_EQ(src.Filename, vyr::FileName("t.vyr"));
  EXPECT_EQ(src.Start, (vyr::Pos{2, 7, 12}));  // the opening brace
  EXPECT_EQ(src.End, (vyr::Pos{5, 2, 31}));    // after the closing one
  EXPECT_EQ(body.EndRange().Start, src.End);
  EXPECT_EQ(body.EndRange().End, src.End);
  EXPECT_EQ(body.MissingItemRange().Start, src.Start);
  EXPECT_EQ(body.MissingItemRange().End, src.Start);
  auto rest = std::dynamic_pointer_cast<const Body>(
      body.PartialContent(vyr::BodySchema{{{"b", false}}, {}}).Remain);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->SrcRange(), src);
  EXPECT_EQ(rest->EndRange(), body.EndRange());
  EXPECT_EQ(rest->MissingItemRange(), body.MissingItemRange());
  auto restOfRest = std::dynamic_pointer_cast<const Body>(
      rest->PartialContent(vyr::BodySchema{{{"c", false}}, {}}).Remain);
  ASSERT_NE(restOfRest, nullptr);
  EXPECT_EQ(restOfRest->SrcRange(), src);
  EXPECT_EQ(restOfRest->EndRange(), body.EndRange());
}

TEST(BodyContentTest, ContentOfTheLastRestReportsWhatNoSchemaTook) {
  auto body = ParseBody("a = 1\nb = 2\nc = 3\nx {}\ny {}\n");
  auto r1 = body->PartialContent(vyr::BodySchema{{{"a", false}}, {{"x", {}}}});
  auto r2 = r1.Remain->PartialContent(vyr::BodySchema{{{"b", false}}, {}});
  vyr::ContentResult last = r2.Remain->Content(vyr::BodySchema{});
  ASSERT_EQ(last.Diags.size(), 2u) << last.Diags.Error();
  EXPECT_EQ(last.Diags[0]->Detail, "An argument named \"c\" is not expected here.");
  EXPECT_EQ(last.Diags[1]->Detail, "Blocks of type \"y\" are not expected here.");
  vyr::AttributesResult attrs = r2.Remain->JustAttributes();
  EXPECT_EQ(attrs.Attributes.size(), 1u);
  EXPECT_EQ(attrs.Attributes.count("c"), 1u);
  ASSERT_EQ(attrs.Diags.size(), 1u);
  EXPECT_EQ(attrs.Diags[0]->Summary, "Unexpected \"x\" block");
}

TEST(BodyContentTest, ARestOutlivesItsBodyAndFile) {
  vyr::BodyPtr rest;
  {
    auto body = ParseBody("a = 1\nb = \"kept\"\nx {}\n");
    rest = body->PartialContent(vyr::BodySchema{{{"a", false}}, {}}).Remain;
  }
  // Nothing but the rest holds the tree now.
  vyr::ContentResult last = rest->Content(vyr::BodySchema{{{"b", true}}, {}});
  ASSERT_EQ(last.Diags.size(), 1u) << last.Diags.Error();
  EXPECT_EQ(last.Diags[0]->Detail, "Blocks of type \"x\" are not expected here.");
  ASSERT_EQ(last.Content->Attributes.count("b"), 1u);
  auto value = last.Content->Attributes.at("b")->Expr->Value(nullptr);
  ASSERT_FALSE(value.Diags.HasErrors()) << value.Diags.Error();
  EXPECT_EQ(value.Value.AsString(), "kept");
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
