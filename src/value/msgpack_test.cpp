/*
 * Checks MessagePack encoding and decoding against each other and against hand-built bytes. The
 * failure cases feed the reader input nested too deep or with counts far larger than the data, and
 * give the writer values it has to refuse, then compare the error text and, where it matters, the
 * path. The round-trip cases marshal a value and unmarshal the bytes with the same wire type,
 * because the bytes carry type information only where that type is Dynamic. RawEquals then also
 * compares unknown values, nulls and refinements.
 */
#include "value/msgpack.h"

#include <gtest/gtest.h>

#include <string>

#include "value/refine.h"
#include "value/type_json.h"
#include "value/value.h"

namespace ovpolicy::value {
namespace {

// `levels` dynamic wrappers, each holding the next, around the text "a".
std::string NestedWrappers(int levels) {
  std::string out;
  // Each wrapper is a two-element array (0x92) whose first element is a 9-byte binary (0xc4 0x09)
  // holding the type's JSON with its quotes, so 3 + 9 = 12 bytes. The second element is whatever
  // is appended next.
  for (int i = 0; i < levels; ++i) out += std::string("\x92\xc4\x09\"dynamic\"", 12);
  // The literal is split before the last letter because "a" is a hex digit and would otherwise be
  // read as part of the \xa1 escape.
  out += std::string(
      "\x92\xc4\x08\"string\"\xa1"
      "a",
      13);
  return out;
}

// `levels` nested one-element arrays around the number 1, and the matching wire type.
std::pair<std::string, ValueType> NestedLists(int levels) {
  // 0x91 is the header of a one-element array, so two levels give 91 91 01 with the type list of
  // list of number.
  std::string out(static_cast<std::size_t>(levels), '\x91');
  out += '\x01';
  ValueType t = ValueType::Number();
  for (int i = 0; i < levels; ++i) t = ValueType::List(t);
  return {out, t};
}

TEST(MsgpackTest, NestingLimit) {
  auto [ok, okType] = NestedLists(kMaxMsgpackDepth);
  auto v = MsgpackUnmarshal(ok, okType);
  ASSERT_TRUE(v) << v.error().Message();
  // The number inside the innermost list counts as a level of its own, hence the extra one.
  EXPECT_EQ(v->Depth(), kMaxMsgpackDepth + 1);

  auto [deep, deepType] = NestedLists(kMaxMsgpackDepth + 1);
  auto bad = MsgpackUnmarshal(deep, deepType);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "value is nested too deeply");
  // The error belongs to the innermost array, which is reached after kMaxMsgpackDepth index steps.
  // The number inside it would be one step further.
  EXPECT_EQ(bad.error().Path().size(), static_cast<std::size_t>(kMaxMsgpackDepth));

  // Wrappers nest without any type bounding them: 300 of them must fail, not recurse on.
  auto wrapped = MsgpackUnmarshal(NestedWrappers(300), ValueType::Dynamic());
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().Message(), "value is nested too deeply");
  auto few = MsgpackUnmarshal(NestedWrappers(10), ValueType::Dynamic());
  ASSERT_TRUE(few) << few.error().Message();
  EXPECT_TRUE(few->RawEquals(StringVal("a")));
}

TEST(MsgpackTest, HugeCountsWithoutData) {
  // Counts that claim billions of entries must fail at the end of the data, not allocate.
  for (std::string in :
       {std::string("\xdd\xff\xff\xff\xff", 5), std::string("\xdf\xff\xff\xff\xff", 5),
        std::string("\xdb\xff\xff\xff\xff", 5)}) {
    // The type has to match the header byte, so that the reader gets as far as the missing data
    // instead of stopping at a type mismatch.
    auto v = MsgpackUnmarshal(in, in[0] == '\xdd'   ? ValueType::List(ValueType::Number())
                                  : in[0] == '\xdf' ? ValueType::Map(ValueType::Number())
                                                    : ValueType::String());
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "unexpected end of msgpack data");
  }
}

TEST(MsgpackTest, WriteFailures) {
  auto cap = CapsuleType::Make("thing", "thing", {});
  TypedValue c = CapsuleVal(cap, std::make_shared<int>(1));
  // The capsule already has the wire type, so this reaches the Capsule case of the writer. The
  // Dynamic call below is refused earlier, while the wrapper is being prepared.
  auto direct = MsgpackMarshal(c, c.Type());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().Message(), "capsule types not supported for msgpack encoding");
  auto wrapped = MsgpackMarshal(c, ValueType::Dynamic());
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().Message(), "capsule types not supported for msgpack encoding");

  auto noValue = MsgpackMarshal(TypedValue(), ValueType::String());
  ASSERT_FALSE(noValue);

  // A conversion failure keeps the element's path.
  auto list = ListVal({StringVal("1"), StringVal("x")});
  // The strings need converting to numbers first: "1" succeeds and "x" does not, so the error
  // comes from the conversion, at index 1.
  auto conv = MsgpackMarshal(*list, ValueType::List(ValueType::Number()));
  ASSERT_FALSE(conv);
  EXPECT_EQ(conv.error().Message(), "a number is required");
  EXPECT_EQ(conv.error().Path().DebugString(), "[1]");
}

TEST(MsgpackTest, RoundTrips) {
  ValueType obj = ValueType::Object({{"n", ValueType::Number()},
                                     {"l", ValueType::List(ValueType::String())},
                                     {"d", ValueType::Dynamic()},
                                     {"m", ValueType::Map(ValueType::Bool())}});
  auto m = MapVal({{"x", True()}, {"y", False()}});
  auto l = ListVal({StringVal("a"), NullVal(ValueType::String()), UnknownVal(ValueType::String())});
  // A tuple under a Dynamic attribute makes the writer send the tuple's own type along with it.
  auto d = TupleVal({NumberIntVal(1), StringVal("b")});
  auto v = ObjectVal({{"n", *ParseNumberVal("0.1")}, {"l", *l}, {"d", *d}, {"m", *m}});
  ASSERT_TRUE(v);
  auto bytes = MsgpackMarshal(*v, obj);
  ASSERT_TRUE(bytes) << bytes.error().Message();
  auto back = MsgpackUnmarshal(*bytes, obj);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(back->RawEquals(*v)) << back->DebugString() << " vs " << v->DebugString();

  // Numbers of every kind of the number rule come back equal.
  for (const char* text :
       {"0", "-1", "9223372036854775807", "-9223372036854775808", "9223372036854775808", "0.5",
        "0.1", "1e300", "-2.5e-300", "123456789012345678901234567890.125"}) {
    // The integers within 64 bits, including both extremes, travel as integers and 0.5 as a
    // double. The others travel as decimal text, since they are whole but too large, or no double
    // holds them exactly.
    TypedValue n = *ParseNumberVal(text);
    auto b = MsgpackMarshal(n, ValueType::Number());
    ASSERT_TRUE(b) << text;
    auto r = MsgpackUnmarshal(*b, ValueType::Number());
    ASSERT_TRUE(r) << text << ": " << r.error().Message();
    EXPECT_TRUE(r->RawEquals(n)) << text << " read back as " << r->DebugString();
  }
}

TEST(MsgpackTest, RefinedUnknownsRoundTrip) {
  auto s = UnknownVal(ValueType::String()).Refine().NotNull().StringPrefixFull("ab").Build();
  auto n = UnknownVal(ValueType::Number())
               .Refine()
               .NumberLowerBound(Number::FromInt64(-3), false)
               .NumberUpperBound(*Number::Parse("0.1"), true)
               .Build();
  // The upper length 2^40 does not fit in 32 bits, so it exercises the 8-byte integer form inside
  // the refinement map.
  auto l = UnknownVal(ValueType::Set(ValueType::Number()))
               .Refine()
               .CollectionLengthLowerBound(1)
               .CollectionLengthUpperBound(1LL << 40)
               .Build();
  for (const Expected<TypedValue>* vp : {&s, &n, &l}) {
    const Expected<TypedValue>& v = *vp;
    ASSERT_TRUE(v);
    auto b = MsgpackMarshal(*v, v->Type());
    ASSERT_TRUE(b) << b.error().Message();
    auto r = MsgpackUnmarshal(*b, v->Type());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->RawEquals(*v)) << r->DebugString() << " vs " << v->DebugString();
  }
}

}  // namespace
}  // namespace ovpolicy::value
