// Decoding edge cases: attribute fields that can stay empty, optional values with their
// ranges, label ranges, and values that refuse to be stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrdecode {
namespace {

// The name "t.vyr" given here is what the expected range strings below begin with. A syntax error
// fails the calling test without ending it, since EXPECT is not fatal.
vyr::BodyPtr ParseBody(const std::string& src) {
  auto r = vyrsyntax::ParseConfig(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  return r.File->Body;
}

// Raw binds the attribute itself and can stay null when the body leaves it out, so the implied
// schema marks it optional; Name is a plain string and is required.
struct WithRawAttribute {
  std::shared_ptr<const vyr::Attribute> Raw;
  std::string Name;
  static RecordFields<WithRawAttribute> DecodeFields() {
    return {AttrField("raw", &WithRawAttribute::Raw), AttrField("name", &WithRawAttribute::Name)};
  }
};

TEST(DecodeReviewTest, AttributeReferenceFieldIsNotRequired) {
  ImpliedSchema s = ImpliedBodySchema<WithRawAttribute>();
  ASSERT_EQ(s.Schema.Attributes.size(), 2u);
  // The schema lists attributes in name order, not in the order of DecodeFields: "raw" is declared
  // first but comes second.
  EXPECT_EQ(s.Schema.Attributes[0].Name, "name");
  EXPECT_TRUE(s.Schema.Attributes[0].Required);
  EXPECT_EQ(s.Schema.Attributes[1].Name, "raw");
  EXPECT_FALSE(s.Schema.Attributes[1].Required);

  WithRawAttribute rec;
  vyr::Diagnostics diags = DecodeBody(ParseBody("name = \"n\"\n"), nullptr, rec);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  EXPECT_EQ(rec.Raw, nullptr);
  EXPECT_EQ(rec.Name, "n");
}

// "flag" is bound twice, once for its value and once for the range of that value. "other" matches
// no LabelField, so its range has nothing to be filled from.
struct Flagged {
  std::string Kind;
  std::string Name;
  // Starts true so that a decoded false differs from a field left alone.
  bool Flag = true;
  vyr::Range FlagValue;
  vyr::Range NameLabel;
  vyr::Range Unmatched;
  static RecordFields<Flagged> DecodeFields() {
    return {LabelField("kind", &Flagged::Kind),
            LabelField("name", &Flagged::Name),
            OptionalField("flag", &Flagged::Flag),
            AttrValueRangeField("flag", &Flagged::FlagValue),
            LabelRangeField("name", &Flagged::NameLabel),
            LabelRangeField("other", &Flagged::Unmatched)};
  }
};

struct Outer {
  std::vector<Flagged> Items;
  static RecordFields<Outer> DecodeFields() { return {BlockField("item", &Outer::Items)}; }
};

TEST(DecodeReviewTest, OptionalValueRangeAndLabelRanges) {
  Outer out;
  // The elements exist before decoding, so the test can see that the decoder fills them in place:
  // fresh elements would lose the markers.
  out.Items.resize(2);
  const vyr::Range marker{vyr::FileName("keep.vyr"), {9, 9, 99}, {9, 10, 100}};
  out.Items[1].FlagValue = marker;
  out.Items[1].Unmatched = marker;
  out.Items[0].Unmatched = marker;
  vyr::Diagnostics diags = DecodeBody(ParseBody("item \"a\" \"b\" {\n"
                                                "  flag = false\n"
                                                "}\n"
                                                "item \"c\" \"d\" {\n"
                                                "}\n"),
                                      nullptr, out);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  ASSERT_EQ(out.Items.size(), 2u);
  EXPECT_EQ(out.Items[0].Kind, "a");
  EXPECT_EQ(out.Items[0].Name, "b");
  EXPECT_FALSE(out.Items[0].Flag);
  // Columns count from 1 and the end is exclusive: after two spaces and "flag = ", the value false
  // fills columns 10 to 14.
  EXPECT_EQ(out.Items[0].FlagValue.String(), "t.vyr:2,10-15");
  // A label's range takes in its quotes: "b" with them fills columns 10 to 12.
  EXPECT_EQ(out.Items[0].NameLabel.String(), "t.vyr:1,10-13");
  EXPECT_EQ(out.Items[0].Unmatched, marker);  // no label is named "other"
  // The second block has no flag: the value and its range keep what they held.
  EXPECT_EQ(out.Items[1].Kind, "c");
  EXPECT_TRUE(out.Items[1].Flag);
  EXPECT_EQ(out.Items[1].FlagValue, marker);
  EXPECT_EQ(out.Items[1].Unmatched, marker);
}

TEST(DecodeReviewTest, NullAndUnknownIntoTargets) {
  auto expr = [](const std::string& src) {
    auto r = vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
    EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
    return r.Expr;
  };
  std::vector<std::string> list = {"kept"};
  // A null empties the list without a diagnostic, rather than leaving "kept" in it.
  vyr::Diagnostics d = DecodeExpression(*expr("null"), nullptr, list);
  EXPECT_TRUE(d.empty()) << d.Error();
  EXPECT_TRUE(list.empty());

  value::TypedValue any;
  // With a null context there are no variables to look up, so the reference gives one error and
  // the target ends up not known.
  d = DecodeExpression(*expr("var.x"), nullptr, any);
  ASSERT_EQ(d.size(), 1u) << d.Error();
  EXPECT_EQ(d[0]->Summary, "Variables not allowed");
  EXPECT_FALSE(any.IsKnown());

  bool flag = true;
  d = DecodeExpression(*expr("\"yes\""), nullptr, flag);
  ASSERT_EQ(d.size(), 1u) << d.Error();
  EXPECT_EQ(d[0]->Summary, "Unsuitable value type");
  // A quoted template starts at its first part, just inside the quote.
  EXPECT_EQ(d[0]->Subject->String(), "t.vyr:1,2-5");
  // The context covers the whole quoted string, columns 1 to 5, while the subject covers only yes,
  // columns 2 to 4.
  EXPECT_EQ(d[0]->Context->String(), "t.vyr:1,1-6");
  // A failed conversion leaves the target as it was.
  EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrdecode
