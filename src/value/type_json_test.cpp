/*
 * Pins the JSON form of types by exact text and exact error messages. What the writer produces is
 * also fed back to the reader, so a format change made on one side alone fails. The reader table
 * adds inputs the writer would not produce, such as stray characters, cut-off text and wrong
 * shapes. The nesting test fixes the deepest accepted input, and the last test checks which reads
 * through one shared interner end up on the same node.
 */
#include "value/type_json.h"

#include <gtest/gtest.h>

namespace ovpolicy::value {
namespace {

const ValueType& S() { return ValueType::String(); }
const ValueType& N() { return ValueType::Number(); }

TEST(TypeJsonTest, Writer) {
  auto typeCapsule = CapsuleType::Make("type", "type", {});
  // `json` is compared byte for byte: it holds no white space, and the third array element appears
  // only when some attribute is optional.
  struct Case {
    ValueType type;
    std::string json;
  } ok[] = {
      {ValueType::ObjectWithOptional({{"a", N()}, {"b", S()}}, {"b"}).value(),
       R"(["object",{"a":"number","b":"string"},["b"]])"},
      {ValueType::EmptyTuple(), R"(["tuple",[]])"},
      {ValueType::EmptyObject(), R"(["object",{}])"},
      {ValueType::List(ValueType::Set(ValueType::Map(ValueType::Dynamic()))),
       R"(["list",["set",["map","dynamic"]]])"},
      {ValueType::Tuple({ValueType::Bool(), S()}), R"(["tuple",["bool","string"]])"},
      {ValueType::Object({{"<&>", N()}}), R"(["object",{"\u003c\u0026\u003e":"number"}])"},
  };
  for (const Case& c : ok) {
    auto got = TypeToJson(c.type);
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(*got, c.json);
    auto back = TypeFromJson(*got);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, c.type) << c.json;
  }
  EXPECT_EQ(TypeToJson(ValueType::Capsule(typeCapsule)).error().Message(),
            "type not allowed: type");
  // A capsule below the top level fails the whole call with the same message, which names the
  // capsule and not the list around it.
  EXPECT_EQ(TypeToJson(ValueType::List(ValueType::Capsule(typeCapsule))).error().Message(),
            "type not allowed: type");
  EXPECT_EQ(TypeToJson(ValueType()).error().Message(), "cannot serialize an uninitialized type");
}

TEST(TypeJsonTest, ReaderTable) {
  // What follows a description decides the message: an `x` after `"string"` is extraneous data,
  // after a list's `]` it is unexpected extra data, while a `}` there is accepted. Offsets count
  // from 0, so the `@` in `["list",@]` is at 8. Attribute names are compared after composition, so
  // `e` plus U+0301 duplicates U+00E9.
  struct Case {
    std::string json;
    std::string error;  // empty: success with `type`
    ValueType type;
  } cases[] = {
      {R"("string"])", "", S()},
      {R"( "number" )", "", N()},
      {R"("string"x)", "extraneous data after type description", {}},
      {R"(["list","string","x"])", "unexpected extra data in type description", {}},
      {R"(["list","string"]x)", "unexpected extra data in type description", {}},
      {R"(["list","string"]})", "", ValueType::List(S())},
      {R"(["array","string"])", "invalid complex type kind name", {}},
      {R"([5,"string"])", "invalid complex type kind name", {}},
      {R"({"a":1})", "invalid complex type description", {}},
      {R"(["tuple","string"])", "invalid complex type description", {}},
      {R"(["object",["string"]])", "invalid complex type description", {}},
      {"5", "invalid type description", {}},
      {"null", "invalid type description", {}},
      {R"("foo")", "invalid primitive type name \"foo\"", {}},
      {R"(["object",{"a":"string"},["b"]])", "optional contains undeclared attribute \"b\"", {}},
      {R"(["object",{"a":"string"},[]])", "", ValueType::Object({{"a", S()}})},
      {R"(["object",{"a":"string"},"a"])",
       "invalid optional attribute list in type description",
       {}},
      {R"(["object",{"a":"string"},[1]])",
       "invalid optional attribute list in type description",
       {}},
      {"[\"object\",{\"\\u00e9\":\"string\",\"e\\u0301\":\"number\"}]",
       "duplicate attribute \"\u00e9\" in type description",
       {}},
      {"", "unexpected end of JSON input", {}},
      {"   ", "unexpected end of JSON input", {}},
      {R"(["list",)", "unexpected end of JSON input", {}},
      {R"(["list","string")", "unexpected end of JSON input", {}},
      {R"(["object",{"a":"string"})", "unexpected end of JSON input", {}},
      {R"(["list" "string"])", "invalid complex type description", {}},
      {"@", "invalid character \"@\" at offset 0", {}},
      {R"(["list",@])", "invalid character \"@\" at offset 8", {}},
      {R"(["tuple",["bool","number"]])", "", ValueType::Tuple({ValueType::Bool(), N()})},
      {R"(["map",["tuple",[]]])", "", ValueType::Map(ValueType::EmptyTuple())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = TypeFromJson(c.json);
    // Failing rows leave `type` default-constructed, and it is not compared for them.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.type);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(TypeJsonTest, NestingLimit) {
  std::string deep;
  // The 300 lists are never closed, so the text is also cut off. Getting the nesting message
  // instead of the end-of-input one shows that the limit stops the reader before it reaches the
  // end.
  for (int i = 0; i < 300; ++i) deep += "[\"list\",";
  auto got = TypeFromJson(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "type description is nested too deeply");
  std::string ok;
  for (int i = 0; i < 256; ++i) ok += "[\"list\",";
  ok += "\"string\"";
  for (int i = 0; i < 256; ++i) ok += "]";
  auto t = TypeFromJson(ok);
  ASSERT_TRUE(t) << t.error().Message();
  // The 256 nested lists use up the whole limit, and the innermost string adds one more level to
  // the type: 256 + 1 = 257.
  EXPECT_EQ(t->Depth(), 257);
}

TEST(TypeJsonTest, InternedReadsShareEqualTypes) {
  TypeInterner interner;
  auto a =
      TypeFromJson(R"(["object",{"tags":["map","string"],"ids":["list","string"]}])", interner);
  auto b =
      TypeFromJson(R"(["object",{"ids":["list","string"],"tags":["map","string"]}])", interner);
  auto ids = TypeFromJson(R"(["list","string"])", interner);
  ASSERT_TRUE(a && b && ids);
  // The two texts list the attributes in opposite order, yet must give one node, since attribute
  // order is not part of an object type.
  EXPECT_TRUE(a->SameNode(*b));
  // The list read on its own shares the node made earlier as an attribute of `a`, so nested types
  // are interned as well as outermost ones.
  EXPECT_TRUE(a->AttributeType("ids")->SameNode(*ids));
  // Types that differ only in their optional attributes, or in the kind of collection, stay apart.
  auto optional = TypeFromJson(
      R"(["object",{"tags":["map","string"],"ids":["list","string"]},["ids"]])", interner);
  auto set = TypeFromJson(R"(["set","string"])", interner);
  ASSERT_TRUE(optional && set);
  EXPECT_FALSE(optional->SameNode(*a));
  EXPECT_FALSE(*optional == *a);
  EXPECT_FALSE(set->SameNode(*ids));
  // The outer objects differ, but their equal attribute types are still shared.
  EXPECT_TRUE(optional->AttributeType("tags")->SameNode(*a->AttributeType("tags")));
  // Errors are the plain reader's.
  auto bad = TypeFromJson(R"(["list","strin"])", interner);
  ASSERT_FALSE(bad);
  // Comparing with the plain reader's message, not a literal, lets the wording change as long as
  // both readers agree.
  EXPECT_EQ(bad.error().Message(), TypeFromJson(R"(["list","strin"])").error().Message());
}

}  // namespace
}  // namespace ovpolicy::value
