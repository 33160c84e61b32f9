/*
 * Checks the JSON writer and reader by turning each outcome into text or by comparing decoded
 * values. Two helpers fold success and failure into one string, so a table row can expect output
 * or an error message in the same way. The writer tests build values and compare the JSON in both
 * layouts; the reader tests look at error offsets, nesting limits and values rebuilt by hand. The
 * round-trip test joins the two halves, and the last tests cover deep recursion and runs of
 * similar objects. The tests share no state and may run in any order.
 */
#include "value/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/marks.h"
#include "value/number.h"
#include "value/stack_testing.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// JSON text cannot begin with the word "error", so the folded failure cannot be mistaken for
// written output.
std::string Json(const TypedValue& v, JsonStyle style = JsonStyle::Compact) {
  Expected<std::string> j = ValueToJson(v, style);
  return j ? *j : "error: " + j.error().Message();
}

// The success form is the debug text, not JSON; the calls in these tests expect failures, so a
// wrongly accepted document shows its value in the test output.
std::string Read(std::string_view in) {
  Expected<TypedValue> v = ValueFromJsonImplied(in);
  return v ? v->DebugString() : "error: " + v.error().Message();
}

// Takes the result with `value()`, so the text must parse; it serves numbers that do not fit an
// integer literal, such as 1e30.
TypedValue Num(std::string_view text) { return ParseNumberVal(text).value(); }

TEST(ValueJsonTest, WriterChecklist) {
  // The attributes are given as b, a and must be written as a, b, with "<" escaped even though
  // plain JSON would permit it.
  TypedValue obj = ObjectVal({{"b", NumberIntVal(1)}, {"a", StringVal("<")}}).value();
  EXPECT_EQ(Json(obj), R"({"a":"\u003c","b":1})");
  TypedValue tup = TupleVal({StringVal("<"), StringVal("(null)")}).value();
  EXPECT_EQ(Json(tup, JsonStyle::Indent2), "[\n  \"\\u003c\",\n  \"(null)\"\n]");
  EXPECT_EQ(Json(NumberVal(Number::ParseWithInfinity("+Inf").value())),
            "error: cannot serialize infinity as JSON");
  // A byte that is not UTF-8 is replaced on writing by the escape of U+FFFD, so the output stays
  // valid JSON.
  EXPECT_EQ(Json(StringVal("\xff")), R"("\ufffd")");
}

TEST(ValueJsonTest, WriterForms) {
  // The set is built as b, a and is expected as a, b: the written order does not follow the order
  // of construction.
  TypedValue set = SetVal({StringVal("b"), StringVal("a")}).value();
  TypedValue map = MapVal({{"z", NumberIntVal(2)}, {"B", NumberIntVal(1)}}).value();
  // Empty containers stay on one line as [] and {} even in the indented layout, and a typed null
  // is written as a bare null.
  TypedValue nested = ObjectVal({{"l", ListVal({NumberIntVal(1), NumberIntVal(2)}).value()},
                                 {"e", EmptyTupleVal()},
                                 {"o", EmptyObjectVal()},
                                 {"n", NullVal(ValueType::String())}})
                          .value();
  struct Case {
    TypedValue v;
    JsonStyle style;
    std::string want;
  };
  // The last row separates what is escaped from what is not: 0x01, &, > and the separators U+2028
  // and U+2029 become escapes, while 0x7f passes through as it is.
  std::vector<Case> cases = {
      {set, JsonStyle::Compact, R"(["a","b"])"},
      {map, JsonStyle::Compact, R"({"B":1,"z":2})"},
      {True(), JsonStyle::Compact, "true"},
      {NullVal(ValueType::Dynamic()), JsonStyle::Indent2, "null"},
      {Num("1e30"), JsonStyle::Compact, "1000000000000000000000000000000"},
      {Num("-0.000125"), JsonStyle::Compact, "-0.000125"},
      {nested, JsonStyle::Compact, R"({"e":[],"l":[1,2],"n":null,"o":{}})"},
      {nested, JsonStyle::Indent2,
       "{\n  \"e\": [],\n  \"l\": [\n    1,\n    2\n  ],\n  \"n\": null,\n  \"o\": {}\n}"},
      {StringVal("\"\\\n\r\t\x01\x7f&>\xe2\x80\xa8\xe2\x80\xa9"), JsonStyle::Compact,
       "\"\\\"\\\\\\n\\r\\t\\u0001\x7f\\u0026\\u003e\\u2028\\u2029\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Json(c.v, c.style), c.want) << c.v.DebugString();
}

TEST(ValueJsonTest, WriterRefusals) {
  // The unknown sits inside a known list, so the writer has to refuse from within the recursion
  // and not just at the root.
  TypedValue inner = ListVal({UnknownVal(ValueType::Number())}).value();
  EXPECT_EQ(Json(inner), "error: cannot serialize unknown value as JSON");
  EXPECT_EQ(Json(DynamicVal()), "error: cannot serialize unknown value as JSON");
  // The mark is on the element, not on the list, and still refuses the whole value.
  TypedValue marked = ListVal({StringVal("x").Mark(SensitiveMark())}).value();
  EXPECT_EQ(Json(marked), "error: value has marks, so it cannot be serialized");
  // A default-constructed value holds nothing to write; it is refused both at the root and as an
  // element.
  EXPECT_EQ(Json(TypedValue()), "error: a value is required");
  EXPECT_EQ(Json(TupleVal({TypedValue()}).value()), "error: a value is required");

  auto plain = CapsuleType::Make("thing", "thing", {});
  EXPECT_EQ(Json(CapsuleVal(plain, std::make_shared<int>(1))),
            "error: cannot serialize thing as JSON");
  CapsuleOps ops;
  // The hook returns finished JSON, quotes included: for 7 it gives "#7" in quotes, which the
  // writer places in the tuple unchanged.
  ops.ToJson = [](const void* p) -> Expected<std::string> {
    return "\"#" + std::to_string(*static_cast<const int*>(p)) + "\"";
  };
  auto hooked = CapsuleType::Make("thing", "thing", ops);
  TypedValue caps = TupleVal({CapsuleVal(hooked, std::make_shared<int>(7))}).value();
  EXPECT_EQ(Json(caps), R"(["#7"])");
}

TEST(ValueJsonTest, ReaderChecklist) {
  Expected<TypedValue> v = ValueFromJsonImplied(R"({"a":[1,"x"],"b":null})");
  ASSERT_TRUE(v);
  TypedValue want = ObjectVal({{"a", TupleVal({NumberIntVal(1), StringVal("x")}).value()},
                               {"b", NullVal(ValueType::Dynamic())}})
                        .value();
  EXPECT_TRUE(v->RawEquals(want)) << v->DebugString();
  EXPECT_EQ(Read(R"({"a":1,"a":2})"), "error: duplicate key \"a\" in JSON object");
  // The 300 brackets pass the limit of 256, so the depth error is reported before the missing
  // closing brackets are noticed.
  EXPECT_EQ(Read(std::string(300, '[')), "error: JSON document is nested too deeply");
}

TEST(ValueJsonTest, ReaderTable) {
  struct Case {
    std::string in, want;
  };
  // Offsets count bytes from zero: in "[1 2]" the bracket, the 1 and the space take 0 to 2, so the
  // 2 is at 3. Input that stops early gets a message without an offset.
  std::vector<Case> cases = {
      {"", "error: unexpected end of JSON input"},
      {"  ", "error: unexpected end of JSON input"},
      {"[1,", "error: unexpected end of JSON input"},
      {"[1 2]", "error: invalid character \"2\" at offset 3"},
      {"[1,]", "error: invalid character \"]\" at offset 3"},
      {"{1:2}", "error: invalid character \"1\" at offset 1"},
      {"{\"a\" 2}", "error: invalid character \"2\" at offset 5"},
      {"1 x", "error: invalid character \"x\" at offset 2"},
      {"{} {}", "error: invalid character \"{\" at offset 3"},
      {"]", "error: invalid character \"]\" at offset 0"},
      // Keys repeat after NFC: e + combining acute is é.
      {"{\"\xc3\xa9\":1,\"e\xcc\x81\":2}", "error: duplicate key \"\xc3\xa9\" in JSON object"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.in), c.want) << c.in;

  // 256 arrays reach the limit exactly. Putting {} inside them makes level 257, which shows that
  // objects share the count with arrays and that an empty container counts too.
  std::string deep = std::string(256, '[') + std::string(256, ']');
  EXPECT_TRUE(ValueFromJsonImplied(deep)) << "256 levels are allowed";
  EXPECT_EQ(Read(std::string(256, '[') + "{}" + std::string(256, ']')),
            "error: JSON document is nested too deeply");
}

TEST(ValueJsonTest, NumbersAndStringsRoundTrip) {
  // The long decimal has more digits than a double can hold, and the last number is one below the
  // smallest 64-bit integer, so both need exact reading.
  for (std::string text : {"0", "-0.5", "123456789012345678901234567890.000000000000000000001",
                           "0.1", "-9223372036854775809"}) {
    Expected<TypedValue> v = ValueFromJsonImplied(text);
    ASSERT_TRUE(v) << text;
    EXPECT_TRUE(v->RawEquals(Num(text))) << text;
    EXPECT_EQ(Json(*v), text == "-0.5" ? "-0.5" : text);
  }
  // An exponent is not kept: 1E+3 is written back as the plain digits 1000.
  EXPECT_EQ(Json(ValueFromJsonImplied("1E+3").value()), "1000");
  EXPECT_FALSE(ValueFromJsonImplied("1e19729")) << "beyond the library's range";
  // The escape for "<" decodes to the character itself, and the unpaired surrogate d800 becomes
  // U+FFFD, whose UTF-8 bytes are ef bf bd.
  Expected<TypedValue> s = ValueFromJsonImplied(R"("a\u003cb\ud800")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->AsString(), "a<b\xef\xbf\xbd");
  // A raw invalid byte inside a string survives reading; the replacement seen in the writer's test
  // happens on output.
  EXPECT_EQ(ValueFromJsonImplied("\"\xff\"").value().AsString(), "\xff");
}

// The writer recurses once per level: the deepest value the library builds, tuples and objects
// in turn (both kinds of collection the writer opens), written on a thread with the stack a
// worker thread may have, in both layouts.
TEST(ValueJsonTest, WritesTheDeepestValueOnASmallStack) {
  ASSERT_TRUE(testing::RunOnStack(testing::kDeepValueStack, [] {
    TypedValue v = NumberIntVal(1);
    std::string open, close;
    // The number counts as level one, so the loop adds kMaxValueDepth - 1 containers. Each turn
    // wraps the previous value, so `open` grows at its front and `close` at its end.
    for (int i = 1; i < kMaxValueDepth; ++i) {
      if (i % 2 == 0) {
        v = TupleVal({v}).value();
        open = "[" + open;
        close += "]";
      } else {
        v = ObjectVal({{"k", v}}).value();
        open = R"({"k":)" + open;
        close += "}";
      }
    }
    ASSERT_EQ(v.Depth(), kMaxValueDepth);
    Expected<std::string> c = ValueToJson(v);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, open + "1" + close);
    Expected<std::string> j = ValueToJson(v, JsonStyle::Indent2);
    ASSERT_TRUE(j);
    // The outermost container comes from the last turn, which is an object when that turn is odd;
    // this expectation therefore relies on kMaxValueDepth being even.
    EXPECT_EQ(j->front(), '{');
    // The innermost object is under kMaxValueDepth - 2 others, so its member is indented by
    // kMaxValueDepth - 1 levels of two spaces.
    EXPECT_NE(j->find("\n" + std::string(2 * (kMaxValueDepth - 1), ' ') + "\"k\": 1\n"),
              std::string::npos);
    EXPECT_EQ(j->back(), '}');
  }));
}

}  // namespace
}  // namespace ovpolicy::value

namespace ovpolicy::value {
namespace {

// Objects and tuples that repeat the previous one's names or types decode exactly as each does
// on its own, and a repeated key is found wherever the names part from the previous object's.
TEST(ValueJsonTest, RepeatedShapesDecodeAsAlone) {
  // Each group changes one thing at a time from element to element: a type, the order of names, an
  // extra or absent name, or nesting. The last group spells one key composed, decomposed and out
  // of order.
  const std::vector<std::vector<std::string>> docs = {
      {R"({"id":1,"name":"a","tags":["x","y"]})", R"({"id":2,"name":"b","tags":["z","w"]})",
       R"({"id":"3","name":"c","tags":[1,"w"]})", R"({"name":"d","id":4,"tags":[]})",
       R"({"id":5,"name":null,"tags":["x","y"],"more":true})", R"({"id":6})", R"({})",
       R"({"id":7,"name":{"id":1,"name":"in"},"tags":["x",["y"]]})"},
      {R"(["a",1])", R"(["b",2])", R"(["c","3"])", R"([1,2,3])", R"([])", R"([["a"],["b"]])"},
      {R"({"caf\u00e9":1,"e":2})", R"({"cafe\u0301":1,"e":2})", R"({"e":3,"caf\u00e9":1})"},
  };
  for (const auto& elems : docs) {
    std::string doc = "[";
    for (std::size_t i = 0; i < elems.size(); ++i) doc += (i > 0 ? "," : "") + elems[i];
    doc += "]";
    SCOPED_TRACE(doc);
    TypedValue all = ValueFromJsonImplied(doc).value();
    ASSERT_EQ(all.LengthInt(), static_cast<std::int64_t>(elems.size()));
    std::size_t i = 0;
    for (const Element& e : all.Elements()) {
      const TypedValue& got = e.Value;
      // The same text is decoded without neighbours, so a name or type carried over from the
      // previous element would show up as a difference.
      TypedValue alone = ValueFromJsonImplied(elems[i++]).value();
      EXPECT_TRUE(got.RawEquals(alone)) << got.DebugString() << " vs " << alone.DebugString();
      EXPECT_EQ(got.Type(), alone.Type());
    }
  }
  // The repeats fall where the previous object had another name, after names in a new order, past
  // the end of the previous names, and inside a nested object.
  const std::vector<std::pair<std::string, std::string>> dups = {
      {R"([{"a":1,"b":2},{"a":1,"a":2}])", "a"},
      {R"([{"a":1,"b":2},{"b":1,"a":2,"b":3}])", "b"},
      {R"([{"a":1},{"a":1,"b":2,"a":3}])", "a"},
      {R"([{"a":1,"b":2},{"a":1,"b":2,"b":3}])", "b"},
      {R"([{"a":{"x":1}},{"a":{"x":1,"x":2}}])", "x"},
  };
  for (const auto& [doc, key] : dups) {
    EXPECT_EQ(Read(doc), "error: duplicate key \"" + key + "\" in JSON object") << doc;
  }
}

}  // namespace
}  // namespace ovpolicy::value
