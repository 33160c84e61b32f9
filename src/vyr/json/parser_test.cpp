#include "vyr/json/parser.h"
#include "value/value.h"
#include "vyr/json/expression.h"
#include "vyr/json/literal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovpolicy::vyr::json {
namespace {

ParseResult Parse(std::string_view src) { return ParseFileContent(src, "t.json", kInitialPos); }

// "SUMMARY @ SUBJECT" for each diagnostic, the subject in the range text form.
std::vector<std::string> Summaries(const Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    EXPECT_EQ(d->Severity, DiagError);
    out.push_back(d->Summary + " @ " + (d->Subject ? d->Subject->String() : "none"));
  }
  return out;
}

// Lists longer than one piece of the parser's scratch lists keep every item in order, also
// when lists at the same depth follow one another and when one of them failed before.
TEST(JsonParseTest, LongListsKeepEveryItemInOrder) {
  // An object and an array of `n` items each, side by side inside an array.
  auto longLists = [](int n) {
    std::string obj = "{";
    std::string arr = "[";
    for (int i = 0; i < n; ++i) {
      const std::string num = std::to_string(i);
      if (i > 0) {
        obj += ',';
        arr += ',';
      }
      obj.append("\"p").append(num).append("\":").append(num);
      arr += num;
    }
    return obj + "}," + arr + "]";
  };
  for (int n : {1, 1023, 1024, 1025, 3000}) {
    SCOPED_TRACE(n);
    // The second pair reuses the scratch lists the first one filled.
    std::string src = "[";
    src.append(longLists(n)).append(",").append(longLists(n + 7)).append("]");
    const ParseResult res = Parse(src);
    ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
    const ArrayVal* root = AsArray(res.Root);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Values.size(), 4u);
    for (int pair = 0; pair < 2; ++pair) {
      const int count = n + 7 * pair;
      const ObjectVal* obj = AsObject(root->Values[2 * pair]);
      const ArrayVal* arr = AsArray(root->Values[2 * pair + 1]);
      ASSERT_NE(obj, nullptr);
      ASSERT_NE(arr, nullptr);
      ASSERT_EQ(obj->Attrs.size(), static_cast<std::size_t>(count));
      ASSERT_EQ(arr->Values.size(), static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(obj->Attrs[i].Name, std::string("p").append(std::to_string(i)));
        ASSERT_EQ(AsNumber(obj->Attrs[i].Value)->Text, std::to_string(i));
        ASSERT_EQ(AsNumber(arr->Values[i])->Text, std::to_string(i));
      }
    }
  }
}

TEST(JsonParseTest, TreeShapeAndRanges) {
  const ParseResult res = Parse("{\"a\": [1, \"x\\n\", true, false, null], \"b\": {}, \"a\": 2}");
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const ObjectVal* root = AsObject(res.Root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->SrcRange.String(), "t.json:1,1-54");
  EXPECT_EQ(root->OpenRange().String(), "t.json:1,1-2");
  EXPECT_EQ(root->CloseRange.String(), "t.json:1,53-54");
  EXPECT_EQ(root->StartRange(), root->OpenRange());
  ASSERT_EQ(root->Attrs.size(), 3u);  // the repeated name "a" is kept, in order
  EXPECT_EQ(root->Attrs[0].Name, "a");
  EXPECT_EQ(root->Attrs[0].NameRange().String(), "t.json:1,2-5");
  EXPECT_EQ(root->Attrs[2].Name, "a");
  const ArrayVal* arr = AsArray(root->Attrs[0].Value);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->SrcRange.String(), "t.json:1,7-36");
  EXPECT_EQ(arr->OpenRange().String(), "t.json:1,7-8");
  ASSERT_EQ(arr->Values.size(), 5u);
  EXPECT_EQ(AsNumber(arr->Values[0])->Text, "1");
  EXPECT_EQ(AsString(arr->Values[1])->Value, "x\n");
  EXPECT_EQ(AsString(arr->Values[1])->SrcRange.String(), "t.json:1,11-16");
  EXPECT_TRUE(AsBoolean(arr->Values[2])->Value);
  EXPECT_FALSE(AsBoolean(arr->Values[3])->Value);
  EXPECT_EQ(arr->Values[4]->Kind(), NodeKind::Null);
  EXPECT_EQ(AsObject(root->Attrs[1].Value)->Attrs.size(), 0u);
}

// Names and string values hold their decoded text, plain or escaped, after the source and
// the parser are gone; a key of the static map view holds a copy of its name.
TEST(JsonParseTest, StringTextsOutliveTheSource) {
  const std::vector<std::string> tokens = {
      "\"\"",
      "\"a\"",
      "\"seven_7\"",
      "\"eight_08\"",
      "\"nul\\u0000in\"",
      "\"a plain text longer than a short string\"",
      "\"x-${local.num_1}-y\"",
      "\"tab\\tquote\\\"slash\\/back\\\\\"",
      "\"\\u00e9 and \\ud83d\\ude00\"",
      "\"caf\xc3\xa9\"",
      "\"bad \xff byte\"",
      "\"del \x7f\"",
  };
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token);
    const DecodedString want = DecodeString(token);
    ASSERT_TRUE(want.Ok);
    auto src = std::make_unique<std::string>("{" + token + ": " + token + "}");
    const ParseResult res = Parse(*src);
    src.reset();
    ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
    const ObjectVal* root = AsObject(res.Root);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Attrs.size(), 1u);
    EXPECT_EQ(root->Attrs[0].Name, want.Text);
    EXPECT_EQ(AsString(root->Attrs[0].Value)->Value, want.Text);
    const auto pairs = Expression::New(res.Root)->ExprMap();
    ASSERT_TRUE(pairs.has_value());
    ASSERT_EQ(pairs->size(), 1u);
    const vyr::ValueResult key = (*pairs)[0].Key->Value(nullptr);
    ASSERT_TRUE(key.Diags.empty());
    EXPECT_EQ(key.Value.AsString(), value::StringVal(want.Text).AsString());
  }
}

TEST(JsonParseTest, NumbersKeepTheirTextAndFullPrecision) {
  const ParseResult res = Parse("[0.1, 12345678901234567890123, -0, 1e400, 1.5E-3]");
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const ArrayVal* arr = AsArray(res.Root);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->Values.size(), 5u);
  const NumberVal* tenth = AsNumber(arr->Values[0]);
  EXPECT_EQ(tenth->Text, "0.1");
  EXPECT_EQ(tenth->Value, value::Number::Parse("0.1").value());
  EXPECT_FALSE(tenth->Value == value::Number::FromDoubleExact(0.1));  // not the double 0.1
  EXPECT_EQ(AsNumber(arr->Values[1])->Value.ToDecimalString(), "12345678901234567890123");
  EXPECT_EQ(AsNumber(arr->Values[1])->Text, "12345678901234567890123");
  EXPECT_EQ(AsNumber(arr->Values[4])->Text, "1.5E-3");
  EXPECT_EQ(AsNumber(arr->Values[2])->Value.Sign(), 0);
  EXPECT_EQ(AsNumber(arr->Values[3])->Text, "1e400");
  EXPECT_EQ(AsNumber(arr->Values[3])->Value.Compare(value::Number::Parse("1e399").value()), 1);
  EXPECT_EQ(AsNumber(arr->Values[4])->Value.ToDecimalString(), "0.0015");
}

TEST(JsonParseTest, Diagnostics) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"{} true", {"Extraneous data after value @ t.json:1,4-8"}},
      {"{}}", {"Extraneous data after value @ t.json:1,3-4"}},
      {"[]]", {"Extraneous data after value @ t.json:1,3-4"}},
      {"", {"Missing value @ t.json:1,1-1"}},
      {"]", {"Missing array element value @ t.json:1,1-2"}},
      {"}", {"Missing JSON value @ t.json:1,1-2"}},
      {":", {"Invalid start of value @ t.json:1,1-2"}},
      {"{1: 2}", {"Invalid object property name @ t.json:1,2-3"}},
      {"{\"a\\q\": 1}",
       {"Invalid JSON string @ t.json:1,6-7", "Invalid object property name @ t.json:1,2-7"}},
      {"{\"a\"}", {"Missing object value @ t.json:1,5-6"}},
      {"{\"a\", \"b\": 1}", {"Missing object value @ t.json:1,5-6"}},
      {"{\"a\" = 1}", {"Missing property value colon @ t.json:1,6-7"}},
      {"{\"a\" 1}", {"Missing property value colon @ t.json:1,6-7"}},
      {"{\"a\": 1,}", {"Trailing comma in object @ t.json:1,8-9"}},
      {"{\"a\": 1", {"Unclosed object @ t.json:1,1-2"}},
      {"{\"a\": 1] 5", {"Mismatched braces @ t.json:1,10-11"}},
      {"{\"a\": 1 \"b\": 2}", {"Missing attribute seperator comma @ t.json:1,16-16"}},
      {"[1,]", {"Trailing comma in array @ t.json:1,3-4"}},
      {"[1: 2]", {"Invalid array value @ t.json:1,7-7"}},
      {"[1}", {"Mismatched brackets @ t.json:1,4-4"}},
      {"[1", {"Unclosed array @ t.json:1,1-2"}},
      {"[1 2]", {"Missing attribute seperator comma @ t.json:1,6-6"}},
      {"[01]", {"Invalid JSON number @ t.json:1,2-4"}},
      {"[+1, .5, 1., -, 1e999999999]",
       {"Invalid JSON number @ t.json:1,2-4", "Invalid JSON number @ t.json:1,6-8",
        "Invalid JSON number @ t.json:1,10-12", "Invalid JSON number @ t.json:1,14-15",
        "Invalid JSON number @ t.json:1,17-28"}},
      {"[\"a\\q\"]", {"Invalid JSON string @ t.json:1,6-7"}},
      {"[NaN]", {"Invalid JSON keyword @ t.json:1,2-5"}},
      {"[True]", {"Invalid JSON keyword @ t.json:1,2-6"}},
      // A failed nested value leaves the cursor where it stopped; the enclosing value goes on.
      {"{\"a\": [1 2], \"b\": 3}", {"Missing attribute seperator comma @ t.json:1,12-13"}},
      // The skip after a missing colon runs to the inner closing brace; the outer object goes on.
      {"{\"a\": {\"b\" 1, \"d\": 2}, \"c\": 3 4}",
       {"Missing property value colon @ t.json:1,12-13",
        "Missing attribute seperator comma @ t.json:1,33-33"}},
  };
  for (const Case& c : cases) {
    const ParseResult res = Parse(c.src);
    EXPECT_EQ(Summaries(res.Diags), c.want) << c.src;
    ASSERT_NE(res.Root, nullptr) << c.src;
  }
}

TEST(JsonParseTest, DiagnosticDetails) {
  struct Case {
    std::string src;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"{\"a\" = 1}", "JSON uses a colon as its name/value delimiter, not an equals sign."},
      {"{\"a\" 1}", "A colon must appear between an object property's name and its value."},
      {"{\"a\": 1 \"b\": 2}", "A comma must appear between each property definition in an object."},
      {"[1 2]", "A comma must appear between each value in an array."},
      {"[1", "No closing bracket was found for this JSON array."},
      {"NaN", "The JavaScript identifier \"NaN\" cannot be used in JSON."},
      {"undefined", "The JavaScript identifier \"undefined\" cannot be used in JSON."},
      {"True", "\"True\" is not a valid JSON keyword. Did you mean \"true\"?"},
      {"TRUE", "\"TRUE\" is not a valid JSON keyword."},
      {"nul", "\"nul\" is not a valid JSON keyword. Did you mean \"null\"?"},
      {"{1: 2}", "A JSON object property name must be a string"},
  };
  for (const Case& c : cases) {
    const ParseResult res = Parse(c.src);
    ASSERT_EQ(res.Diags.size(), 1u) << c.src;
    EXPECT_EQ(res.Diags[0]->Detail, c.detail) << c.src;
  }
}

TEST(JsonParseTest, FailedRootIsInvalidValueAtItsFirstToken) {
  const ParseResult res = Parse("{\"a\": 1,}");
  ASSERT_EQ(res.Root->Kind(), NodeKind::Invalid);
  EXPECT_EQ(res.Root->Range().String(), "t.json:1,1-2");
  // An invalid element stays in its array.
  const ParseResult arr = Parse("[1, }");
  EXPECT_EQ(arr.Root->Kind(), NodeKind::Invalid);
  const ParseResult kept = Parse("{\"a\": [NaN, 1]}");
  const ArrayVal* inner = AsArray(AsObject(kept.Root)->Attrs[0].Value);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->Values.size(), 2u);
  EXPECT_EQ(inner->Values[0]->Kind(), NodeKind::Invalid);
  EXPECT_EQ(inner->Values[0]->Range().String(), "t.json:1,8-11");
}

TEST(JsonParseTest, InvalidStringSubjectAndContext) {
  // A raw line feed ends the token; the subject is the line feed's position, the context the token.
  const ParseResult res = Parse("[\"abc\n\"]");
  ASSERT_GE(res.Diags.size(), 1u);
  const auto& d = res.Diags[0];
  EXPECT_EQ(d->Summary, "Invalid JSON string");
  EXPECT_EQ(d->Detail, "There is a syntax error in the given JSON string.");
  ASSERT_TRUE(d->Subject && d->Context);
  EXPECT_EQ(d->Subject->String(), "t.json:1,6-7");
  EXPECT_EQ(d->Subject->Start.Byte, 5);
  EXPECT_EQ(d->Context->String(), "t.json:1,2-6");
  // A subject equal to the token's range has no context: the empty token of a lone quote at the
  // end is one column wide, as is its one-column subject.
  const ParseResult lone = Parse("\"");
  ASSERT_EQ(lone.Diags.size(), 1u);
  EXPECT_EQ(lone.Diags[0]->Subject->String(), "t.json:1,2-3");
  EXPECT_TRUE(lone.Diags[0]->Context.has_value());
}

TEST(JsonParseTest, KeywordSuggestion) {
  EXPECT_EQ(KeywordSuggestion("True"), "true");
  EXPECT_EQ(KeywordSuggestion("TRUE"), "");
  EXPECT_EQ(KeywordSuggestion("nul"), "null");
  EXPECT_EQ(KeywordSuggestion("fals"), "false");
  EXPECT_EQ(KeywordSuggestion("tru"), "true");  // "false" is tried first but is 4 edits away
}

std::string Nested(std::size_t n, const char* open) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += open;
  return s;
}

TEST(JsonParseTest, NestingLimit) {
  // Exactly at the limit: fine.
  std::string ok = Nested(kMaxNestingDepth, "[") + Nested(kMaxNestingDepth, "]");
  EXPECT_TRUE(Parse(ok).Diags.empty());
  // One more: one error at the innermost opening bracket, the value replaced, parsing goes on.
  std::string deep = Nested(kMaxNestingDepth + 1, "[") + Nested(kMaxNestingDepth + 1, "]");
  const ParseResult res = Parse(deep);
  ASSERT_EQ(res.Diags.size(), 1u);
  EXPECT_EQ(res.Diags[0]->Summary, "Nesting too deep");
  EXPECT_EQ(res.Diags[0]->Detail,
            "JSON objects and arrays may be nested at most 1000 levels deep.");
  EXPECT_EQ(res.Diags[0]->Subject->Start.Byte, static_cast<std::int64_t>(kMaxNestingDepth));
  EXPECT_EQ(res.Root->Kind(), NodeKind::Array);
  // A smaller limit, with objects and arrays counted together.
  const ParseResult mixed =
      ParseFileContent("{\"a\": [{\"b\": []}], \"c\": 1}", "t.json", kInitialPos, 3);
  ASSERT_EQ(mixed.Diags.size(), 1u);
  EXPECT_EQ(mixed.Diags[0]->Subject->String(), "t.json:1,14-15");
  ASSERT_NE(AsObject(mixed.Root), nullptr);
  EXPECT_EQ(AsObject(mixed.Root)->Attrs.size(), 2u);
}

TEST(JsonParseTest, HugeNestingGivesDiagnosticsNotACrash) {
  for (const char* open : {"[", "{\"a\":", "[{\"a\":"}) {
    const std::string src = Nested(100000, open);
    const ParseResult res = Parse(src);
    ASSERT_FALSE(res.Diags.empty());
    bool tooDeep = false;
    for (const auto& d : res.Diags) tooDeep = tooDeep || d->Summary == "Nesting too deep";
    EXPECT_TRUE(tooDeep) << open;
    EXPECT_EQ(res.Root->Kind(), NodeKind::Invalid);
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::json

namespace ovpolicy::vyr::json {
namespace {

// Positions are 32 bits wide: a source that would run past the last representable offset is
// refused with one clear error first instead of wrapping around.
TEST(JsonParseTest, SourceTooLongForPositions) {
  const std::string src = "{\"a\": 1}";
  const auto n = static_cast<std::int64_t>(src.size());
  for (std::int64_t startByte : {vyr::kMaxSourceBytes - n, vyr::kMaxSourceBytes - n + 1}) {
    SCOPED_TRACE(startByte);
    const bool tooLong = startByte + n > vyr::kMaxSourceBytes;
    ParseResult res = ParseFileContent(src, "big.json", vyr::Pos(1, 1, startByte));
    if (tooLong) {
      ASSERT_FALSE(res.Diags.empty());
      EXPECT_EQ(res.Diags[0]->Summary, "Source too long");
    } else {
      EXPECT_TRUE(res.Diags.empty());
      EXPECT_EQ(res.Root->Range().End.Byte, startByte + n);
    }
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::json
