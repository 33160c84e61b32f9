/*
 * Decodes small parsed sources into sample records and maps, then compares the stored values,
 * source ranges and complete diagnostics. Body parses the text under the name t.vyr, so expected
 * ranges read as line, start column and end column in that text, and Lines flattens diagnostics
 * for exact comparison. The sample records declare their fields through DecodeFields, and the
 * decoder caches what it derives from them per type. The last test runs the recursive decoding on
 * threads with chosen stack sizes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/error.h"
#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrdecode {
namespace {

using value::testing::RunOnStack;

// Sources must parse without errors, so that diagnostics seen later come from decoding alone. A
// parse error fails the test but does not stop it here.
vyr::BodyPtr Body(const std::string& src) {
  auto r = vyrsyntax::ParseConfig(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
  return r.File->Body;
}

// One string per diagnostic, in order, so a single comparison covers count, order, wording and
// position.
std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? d->Subject->String() : "none"));
  }
  return out;
}

// A block with two labels, its ranges, an optional flag and the rest of its attributes.
struct Rule {
  std::string Kind;
  std::string Name;
  vyr::Range KindRange;
  vyr::Range NameRange;
  // Bound to the name "other", which no label field has, so it should keep its default.
  vyr::Range Unmatched;
  vyr::Range Def;
  vyr::Range Type;
  // Being a remain field, it makes the schema partial: a rule may hold attributes of any name. It
  // takes attributes only, so a nested block is reported.
  vyr::Attributes Rest;

  // The order of the label fields matters: the first label of a block goes to kind, the second to
  // name.
  static RecordFields<Rule> DecodeFields() {
    return {LabelField("kind", &Rule::Kind),
            LabelField("name", &Rule::Name),
            LabelRangeField("kind", &Rule::KindRange),
            LabelRangeField("name", &Rule::NameRange),
            LabelRangeField("other", &Rule::Unmatched),
            DefRangeField(&Rule::Def),
            TypeRangeField(&Rule::Type),
            RemainField(&Rule::Rest)};
  }
};

struct Settings {
  std::optional<bool> Verbose;
  static RecordFields<Settings> DecodeFields() {
    return {AttrField("verbose", &Settings::Verbose)};
  }
};

struct Config {
  std::string Source;
  // A plain bool cannot show that it was absent, so the field is tagged optional below and keeps
  // its old value instead.
  bool Strict = false;
  vyr::Range StrictValue;
  vyr::Range StrictName;
  vyr::Range StrictWhole;
  // Not required although it is declared with AttrField: an expression field can be absent and
  // then receives a null expression.
  vyr::ExpressionPtr Cond;
  // Keeps the attribute itself, unevaluated, with its name, ranges and expression.
  std::shared_ptr<const vyr::Attribute> Raw;
  value::TypedValue Any;
  std::vector<std::string> Ops;
  // An optional record accepts no block or one; a second block is an error. The vector below
  // accepts any number.
  std::optional<Settings> Opts;
  std::vector<Rule> Rules;

  static RecordFields<Config> DecodeFields() {
    return {AttrField("source", &Config::Source),
            OptionalField("strict", &Config::Strict),
            AttrValueRangeField("strict", &Config::StrictValue),
            AttrNameRangeField("strict", &Config::StrictName),
            AttrRangeField("strict", &Config::StrictWhole),
            AttrField("cond", &Config::Cond),
            OptionalField("raw", &Config::Raw),
            OptionalField("any", &Config::Any),
            OptionalField("ops", &Config::Ops),
            BlockField("settings", &Config::Opts),
            BlockField("rule", &Config::Rules)};
  }
};

TEST(DecodeBodyTest, FillsEveryKindOfField) {
  Config c;
  // No evaluation context is needed: the unknown name x is stored as an attribute and never
  // evaluated.
  vyr::Diagnostics diags = DecodeBody(Body("source = \"s\"\n"
                                           "strict = true\n"
                                           "cond = 1 + 1\n"
                                           "raw = x\n"
                                           "any = null\n"
                                           "ops = [\"create\"]\n"
                                           "settings {\n  verbose = true\n}\n"
                                           "rule a \"b\" {\n  x = 1\n}\n"),
                                      nullptr, c);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  EXPECT_EQ(c.Source, "s");
  EXPECT_TRUE(c.Strict);
  // End columns are exclusive: in "strict = true" the value fills columns 10 to 13, giving 10-14.
  EXPECT_EQ(c.StrictValue.String(), "t.vyr:2,10-14");
  EXPECT_EQ(c.StrictName.String(), "t.vyr:2,1-7");
  EXPECT_EQ(c.StrictWhole.String(), "t.vyr:2,1-14");
  ASSERT_NE(c.Cond, nullptr);
  // The field holds the expression, so the sum is computed here and not during decoding.
  EXPECT_TRUE(c.Cond->Value(nullptr).Value.RawEquals(value::NumberIntVal(2)));
  ASSERT_NE(c.Raw, nullptr);
  EXPECT_EQ(c.Raw->Name, "raw");
  EXPECT_EQ(c.Raw->Expr->Range().String(), "t.vyr:4,7-8");
  // A present null is stored as the null it is.
  EXPECT_TRUE(c.Any.IsNull());
  EXPECT_FALSE(c.Any.IsNoValue());
  EXPECT_EQ(c.Ops, std::vector<std::string>{"create"});
  ASSERT_TRUE(c.Opts.has_value());
  EXPECT_EQ(c.Opts->Verbose, std::optional<bool>(true));
  ASSERT_EQ(c.Rules.size(), 1u);
  const Rule& r = c.Rules[0];
  EXPECT_EQ(r.Kind, "a");
  EXPECT_EQ(r.Name, "b");
  EXPECT_EQ(r.KindRange.String(), "t.vyr:10,6-7");
  // The label's range includes its quotes: three characters from column 8. The definition's range
  // ends with the last label, before the brace.
  EXPECT_EQ(r.NameRange.String(), "t.vyr:10,8-11");
  EXPECT_EQ(r.Def.String(), "t.vyr:10,1-11");
  EXPECT_EQ(r.Type.String(), "t.vyr:10,1-5");
  // A label-range field that names no label is never set.
  EXPECT_EQ(r.Unmatched, vyr::Range{});
  ASSERT_EQ(r.Rest.size(), 1u);
  EXPECT_EQ(r.Rest.begin()->first, "x");
}

TEST(DecodeBodyTest, AbsentAttributesKeepTheirFields) {
  Config c;
  // The preset values differ from the defaults, so a field that was reset instead of left alone
  // would show.
  c.Strict = true;
  c.StrictValue = vyr::Range{"keep", {1, 1, 0}, {1, 2, 1}};
  c.Ops = {"old"};
  vyr::Diagnostics diags = DecodeBody(Body("source = \"s\"\n"), nullptr, c);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  EXPECT_TRUE(c.Strict);
  EXPECT_EQ(c.StrictValue.Filename, vyr::FileName("keep"));
  EXPECT_EQ(c.Ops, std::vector<std::string>{"old"});
  // Nothing was written here, unlike a present null, which the test above finds stored as a null.
  EXPECT_TRUE(c.Any.IsNoValue());
  EXPECT_EQ(c.Raw, nullptr);
  EXPECT_FALSE(c.Opts.has_value());
  EXPECT_TRUE(c.Rules.empty());
  // An absent expression field gets a null of the dynamic type at the missing-item range.
  ASSERT_NE(c.Cond, nullptr);
  vyr::ValueResult v = c.Cond->Value(nullptr);
  EXPECT_TRUE(v.Value.RawEquals(value::NullVal(value::ValueType::Dynamic())));
  EXPECT_EQ(c.Cond->Range().String(), "t.vyr:1,1-1");
}

TEST(DecodeBodyTest, BodyCheckErrors) {
  Config c;
  // The findings of the body check come first, then those of decoding. The missing source does not
  // keep strict from being decoded, hence the third line. Its range covers the text between the
  // quotes, columns 11 to 13.
  EXPECT_EQ(Lines(DecodeBody(Body("strict = \"yes\"\nother = 1\n"), nullptr, c)),
            (std::vector<std::string>{
                "Missing required argument | The argument \"source\" is required, but no "
                "definition was found. | t.vyr:1,1-1",
                "Unsupported argument | An argument named \"other\" is not expected here. | "
                "t.vyr:2,1-6",
                "Unsuitable value type | Unsuitable value: a bool is required | t.vyr:1,11-14"}));
}

TEST(DecodeBodyTest, DuplicateAndMissingBlocks) {
  Config c;
  EXPECT_EQ(Lines(DecodeBody(Body("source = \"s\"\nsettings {\n  verbose = true\n}\nsettings {}\n"),
                             nullptr, c)),
            std::vector<std::string>{"Duplicate settings block | Only one settings block is "
                                     "allowed. Another was defined at t.vyr:2,1-9. | t.vyr:5,1-9"});
  // With two blocks present neither is decoded, so the field is not even created.
  EXPECT_FALSE(c.Opts.has_value());

  // A block field that is neither optional nor a vector must have its block.
  struct Required {
    Settings S;
    static RecordFields<Required> DecodeFields() { return {BlockField("settings", &Required::S)}; }
  };
  Required r;
  // An empty body has no item to point at, so the range is the empty one at the start of the body.
  EXPECT_EQ(Lines(DecodeBody(Body("\n"), nullptr, r)),
            std::vector<std::string>{
                "Missing settings block | A settings block is required. | t.vyr:1,1-1"});
}

TEST(DecodeBodyTest, ListOfBlocksInSourceOrder) {
  Config c;
  // More elements than blocks: the first three are reused and the surplus two cut off.
  c.Rules.resize(5);
  // The remain field is replaced as a whole, so this entry must be gone although its element is
  // reused.
  c.Rules[0].Rest["stale"] = nullptr;
  vyr::Diagnostics diags = DecodeBody(
      Body("source = \"s\"\nrule a b {}\nrule c d {}\nrule e f {\n  y = 2\n}\n"), nullptr, c);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  ASSERT_EQ(c.Rules.size(), 3u);
  EXPECT_EQ(c.Rules[0].Kind + c.Rules[0].Name, "ab");
  EXPECT_EQ(c.Rules[1].Kind + c.Rules[1].Name, "cd");
  EXPECT_EQ(c.Rules[2].Kind + c.Rules[2].Name, "ef");
  EXPECT_EQ(c.Rules[2].Def.String(), "t.vyr:4,1-9");
  EXPECT_TRUE(c.Rules[0].Rest.empty());
  EXPECT_EQ(c.Rules[2].Rest.count("y"), 1u);
}

// Blocks of several types in any mix: each field gets the blocks of its type in source order.
TEST(DecodeBodyTest, MixedBlockTypesKeepTheirOrderPerType) {
  Config c;
  vyr::Diagnostics diags =
      DecodeBody(Body("source = \"s\"\nrule a b {}\nsettings {\n  verbose = true\n}\nrule c d {}\n"
                      "rule e f {}\n"),
                 nullptr, c);
  EXPECT_TRUE(diags.empty()) << diags.Error();
  ASSERT_EQ(c.Rules.size(), 3u);
  EXPECT_EQ(c.Rules[0].Kind + c.Rules[0].Name, "ab");
  EXPECT_EQ(c.Rules[1].Kind + c.Rules[1].Name, "cd");
  EXPECT_EQ(c.Rules[2].Kind + c.Rules[2].Name, "ef");
  EXPECT_EQ(c.Rules[1].Def.String(), "t.vyr:6,1-9");
  ASSERT_TRUE(c.Opts.has_value());
  EXPECT_EQ(c.Opts->Verbose, std::optional<bool>(true));

  Config d;
  // The two settings blocks are not neighbours and still count as duplicates.
  EXPECT_EQ(Lines(DecodeBody(Body("source = \"s\"\nsettings {}\nrule a b {}\nsettings {}\n"),
                             nullptr, d)),
            std::vector<std::string>{"Duplicate settings block | Only one settings block is "
                                     "allowed. Another was defined at t.vyr:2,1-9. | t.vyr:4,1-9"});
  // The duplicate ends the decoding of its own field only; the rule between the two is stored.
  ASSERT_EQ(d.Rules.size(), 1u);
  EXPECT_EQ(d.Rules[0].Kind + d.Rules[0].Name, "ab");
}

TEST(DecodeBodyTest, LabelsAndNestedBlocksInRemainAttributes) {
  Config c;
  // The wrong label counts are found by the body check, the inner block later, while the rule's
  // remaining body is read as attributes.
  EXPECT_EQ(
      Lines(DecodeBody(
          Body("source = \"s\"\nrule a {}\nrule a b c {}\nrule x y {\n  z = 1\n  inner {}\n}\n"),
          nullptr, c)),
      (std::vector<std::string>{
          "Missing name for rule | All rule blocks must have 2 labels (kind, name). | "
          "t.vyr:2,8-9",
          "Extraneous label for rule | Only 2 labels (kind, name) are expected for rule "
          "blocks. | t.vyr:3,10-11",
          "Unexpected \"inner\" block | Blocks are not allowed here. | t.vyr:6,3-8"}));
  // Both rules with a wrong number of labels are left out, leaving the one labelled x and y.
  ASSERT_EQ(c.Rules.size(), 1u);
  // The attribute next to the rejected inner block is kept.
  EXPECT_EQ(c.Rules[0].Rest.count("z"), 1u);
}

// Takes one attribute by name and keeps both the leftovers and the whole body as bodies, to be
// decoded later.
struct Partial {
  std::string Source;
  vyr::BodyPtr Rest;
  vyr::BodyPtr Whole;
  static RecordFields<Partial> DecodeFields() {
    return {AttrField("source", &Partial::Source), RemainField(&Partial::Rest),
            BodyField(&Partial::Whole)};
  }
};

// With a remain field alone the implied schema is empty, so all attributes of the body land in the
// map as decoded strings.
struct Leftover {
  std::map<std::string, std::string> Attrs;
  static RecordFields<Leftover> DecodeFields() { return {RemainField(&Leftover::Attrs)}; }
};

TEST(DecodeBodyTest, RemainAndWholeBody) {
  vyr::BodyPtr body = Body("source = \"s\"\nextra = \"e\"\n");
  Partial p;
  EXPECT_TRUE(DecodeBody(body, nullptr, p).empty());
  // The same body object, not a reduced one.
  EXPECT_EQ(p.Whole, body);
  ASSERT_NE(p.Rest, nullptr);
  // The rest hides what the schema consumed.
  Leftover l;
  // A second decoding step over the leftovers: source would appear in the map if the first step
  // had not taken it out.
  EXPECT_TRUE(DecodeBody(p.Rest, nullptr, l).empty());
  EXPECT_EQ(l.Attrs, (std::map<std::string, std::string>{{"extra", "e"}}));
}

TEST(DecodeBodyTest, AllAttributesIntoAMap) {
  std::map<std::string, bool> flags = {{"old", true}};
  // The failure of b does not stop the loop, so c is still decoded after it.
  vyr::Diagnostics diags = DecodeBody(Body("a = true\nb = \"no\"\nc = false\n"), nullptr, flags);
  EXPECT_EQ(Lines(diags), std::vector<std::string>{"Unsuitable value type | Unsuitable value: "
                                                   "a bool is required | t.vyr:2,6-8"});
  // The new map replaces the old one, also when an element failed.
  EXPECT_EQ(flags.count("old"), 0u);
  EXPECT_EQ(flags.at("a"), true);
  EXPECT_EQ(flags.at("c"), false);

  std::map<std::string, vyr::ExpressionPtr> exprs;
  // Expression elements are not evaluated, so the unknown x is no error. The block is reported,
  // and the attribute a is kept.
  EXPECT_EQ(Lines(DecodeBody(Body("a = x\nb {}\n"), nullptr, exprs)),
            std::vector<std::string>{
                "Unexpected \"b\" block | Blocks are not allowed here. | t.vyr:2,1-2"});
  EXPECT_EQ(exprs.size(), 1u);
}

// Declared out of name order, for attributes and blocks alike, so that the sorting of the schema
// shows.
struct SchemaOrder {
  std::string B, A;
  std::vector<Rule> Y;
  std::optional<Settings> X;
  vyr::ExpressionPtr E;
  static RecordFields<SchemaOrder> DecodeFields() {
    return {AttrField("b", &SchemaOrder::B), OptionalField("a", &SchemaOrder::A),
            BlockField("y", &SchemaOrder::Y), BlockField("x", &SchemaOrder::X),
            AttrField("e", &SchemaOrder::E)};
  }
};

TEST(DecodeBodyTest, ImpliedBodySchema) {
  ImpliedSchema s = ImpliedBodySchema<SchemaOrder>();
  EXPECT_FALSE(s.Partial);
  ASSERT_EQ(s.Schema.Attributes.size(), 3u);
  EXPECT_EQ(s.Schema.Attributes[0].Name, "a");
  // Not required because of its optional tag, while e below is not required because of its field
  // type.
  EXPECT_FALSE(s.Schema.Attributes[0].Required);
  EXPECT_EQ(s.Schema.Attributes[1].Name, "b");
  EXPECT_TRUE(s.Schema.Attributes[1].Required);
  EXPECT_EQ(s.Schema.Attributes[2].Name, "e");
  EXPECT_FALSE(s.Schema.Attributes[2].Required);
  ASSERT_EQ(s.Schema.Blocks.size(), 2u);
  EXPECT_EQ(s.Schema.Blocks[0].Type, "x");
  EXPECT_TRUE(s.Schema.Blocks[0].LabelNames.empty());
  EXPECT_EQ(s.Schema.Blocks[1].Type, "y");
  // Label names keep their declaration order, unlike attributes and block types, since labels go
  // by position.
  EXPECT_EQ(s.Schema.Blocks[1].LabelNames, (std::vector<std::string>{"kind", "name"}));
  EXPECT_TRUE(ImpliedBodySchema<Partial>().Partial);
}

struct TwoRemains {
  vyr::BodyPtr A, B;
  static RecordFields<TwoRemains> DecodeFields() {
    return {RemainField(&TwoRemains::A), RemainField(&TwoRemains::B)};
  }
};

// The field table is built on first use and kept; one that cannot be built fails every use,
// not only the first.
TEST(DecodeBodyTest, SecondSingleFieldIsMisuse) {
  vyr::BodyPtr body = Body("a = 1\n");
  // Building the table throws inside the initialization of a function-local static. That leaves it
  // uninitialized, so each later use tries again and throws again, whether it asks for the schema
  // or decodes.
  const std::vector<std::pair<const char*, std::function<void()>>> uses = {
      {"schema", [] { ImpliedBodySchema<TwoRemains>(); }},
      {"decode",
       [&body] {
         TwoRemains r;
         vyr::Diagnostics diags = DecodeBody(body, nullptr, r);
         // Reached only if decoding did not throw.
         ADD_FAILURE() << "decoded: " << diags.size() << " diagnostics";
       }},
      {"schema again", [] { ImpliedBodySchema<TwoRemains>(); }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const value::MisuseError& e) {
      EXPECT_STREQ(e.what(), "only one 'remain' tag is permitted");
    }
  }
}

// A record that holds blocks of its own type: nested blocks decode recursively.
struct Nest {
  // The nested records are held by the vector, so a chain of blocks becomes a chain of one-element
  // vectors.
  std::vector<Nest> Children;
  static RecordFields<Nest> DecodeFields() { return {BlockField("n", &Nest::Children)}; }
};

// Follows the first child only, which is enough for a single chain, and loops so that deep records
// need no extra stack.
int NestDepth(const Nest& n) {
  int depth = 0;
  for (const Nest* p = &n; !p->Children.empty(); p = &p->Children[0]) ++depth;
  return depth;
}

// Blocks nested as deep as the parser allows decode whole on an ordinary stack; a thread with
// a small stack reports the block it has no room for instead of overflowing.
TEST(DecodeBodyTest, DeepBlocksOnSmallStacks) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const int n = 990;
  std::string src;
  for (int i = 0; i < n; ++i) src += "n {\n";
  for (int i = 0; i < n; ++i) src += "}\n";
  // Parsed and decoded on a large stack even for sanitizer builds, whose frames are larger.
  vyr::BodyPtr body;
  Nest whole;
  vyr::Diagnostics diags;
  // 64 MiB, against 256 and 128 KiB in the loop below.
  ASSERT_TRUE(RunOnStack(64u << 20, [&] {
    body = Body(src);
    diags = DecodeBody(body, nullptr, whole);
  }));
  EXPECT_TRUE(diags.empty()) << diags.Error();
  // No level was dropped: the innermost block has no children and ends the count at 990.
  EXPECT_EQ(NestDepth(whole), n);
  for (std::size_t stack : {256u << 10, 128u << 10}) {
    SCOPED_TRACE(stack);
    Nest cut;
    ASSERT_TRUE(RunOnStack(stack, [&] {
      diags = DecodeBody(body, nullptr, cut);
      cut = Nest{};  // released here, where the nesting was cut
    }));
    // One diagnostic in total: decoding goes no deeper at the cut, and the levels above it finish
    // normally.
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0]->Summary, "Nesting too deep");
    EXPECT_EQ(diags[0]->Detail,
              "This n block is nested too deeply to be decoded. Split this construct into smaller "
              "parts.");
    ASSERT_TRUE(diags[0]->Subject.has_value());
    EXPECT_GT(diags[0]->Subject->Start.Line, 1);  // some levels decoded before the cut
    EXPECT_LT(diags[0]->Subject->Start.Line, n);
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrdecode
