/*
 * Exercises the codecs end to end, using two nested records whose fields between them reach the
 * scalar, vector, map, optional and TypedValue codecs. The tests check the types derived from C++
 * fields, a full record store that needs conversions, the exact error texts with their paths, and
 * what null does to collections and optionals. Each store passes through conversion before the
 * field checks, so an expected error may come from either step.
 */
#include "value/native.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "value/convert_testing.h"

namespace ovpolicy::value {
namespace {

using namespace ovpolicy::value::testing;  // NOLINT

// Used as the element type of a list, so storing a Rule also tests a record inside a vector. The
// std::optional member makes "protocol" an optional attribute.
struct Port {
  std::int64_t number = 0;
  std::optional<std::string> protocol;
  static auto Fields() {
    return std::make_tuple(Field("number", &Port::number), Field("protocol", &Port::protocol));
  }
};

struct Rule {
  std::string name;
  bool enabled = false;
  double weight = 0;
  std::vector<Port> ports;
  std::map<std::string, std::string> tags;
  TypedValue extra;
  // Fields are stored in this order and storing stops at the first error.
  static auto Fields() {
    return std::make_tuple(Field("name", &Rule::name), Field("enabled", &Rule::enabled),
                           Field("weight", &Rule::weight), Field("ports", &Rule::ports),
                           Field("tags", &Rule::tags), Field("extra", &Rule::extra));
  }
};

TEST(NativeTest, ImpliedTypes) {
  EXPECT_TRUE(NativeCodec<std::string>::ImpliedType() == StrT());
  EXPECT_TRUE(NativeCodec<std::int64_t>::ImpliedType() == NumT());
  EXPECT_TRUE(NativeCodec<std::vector<bool>>::ImpliedType() == ListT(BoolT()));
  EXPECT_TRUE((NativeCodec<std::map<std::string, double>>::ImpliedType() == MapT(NumT())));
  EXPECT_TRUE(NativeCodec<TypedValue>::ImpliedType() == DynT());
  // The optional field contributes plain string as its type; being optional shows only in the list
  // of optional names.
  EXPECT_TRUE(NativeCodec<Port>::ImpliedType() ==
              ObjOptT({{"number", NumT()}, {"protocol", StrT()}}, {"protocol"}));
}

TEST(NativeTest, StoresARecord) {
  // Several values do not yet have their field's type: "true" must become a bool, "80" a number,
  // the tuple a list and the tags object a map.
  TypedValue v =
      O({{"name", Str("web")},
         {"enabled", Str("true")},
         {"weight", ParseNumberVal("0.5").value()},
         {"ports",
          T({O({{"number", Str("80")}}), O({{"number", Num(443)}, {"protocol", Str("tcp")}})})},
         {"tags", O({{"env", Str("prod")}})},
         {"extra", Sens(UnknownVal(NumT()))}});
  Rule r;
  Expected<void, std::string> ok = NativeCodec<Rule>::Store(v, r);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(r.name, "web");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.weight, 0.5);
  ASSERT_EQ(r.ports.size(), 2u);
  EXPECT_EQ(r.ports[0].number, 80);
  // The first port gives no protocol, which is accepted and leaves the member empty.
  EXPECT_FALSE(r.ports[0].protocol.has_value());
  EXPECT_EQ(r.ports[1].protocol, "tcp");
  EXPECT_EQ(r.tags, (std::map<std::string, std::string>{{"env", "prod"}}));
  // An unknown, marked value is kept here because a TypedValue field skips CheckStorable; the
  // other fields would refuse it.
  EXPECT_TRUE(r.extra.RawEquals(Sens(UnknownVal(NumT()))));
}

TEST(NativeTest, Refusals) {
  struct RefusalCase {
    std::string name;
    TypedValue v;
    std::string error;
  };
  TypedValue port = O({{"number", Num(1)}});
  // Builds a rule that is valid except for the one named field, so each error can be traced to
  // that field. A misspelt field name would replace nothing, and the store would then succeed.
  auto rule = [&](std::string_view field, TypedValue value) {
    std::vector<std::pair<std::string, TypedValue>> attrs = {
        {"name", Str("n")},   {"enabled", True()},           {"weight", Num(1)},
        {"ports", L({port})}, {"tags", MapValEmpty(StrT())}, {"extra", Num(0)}};
    for (auto& a : attrs) {
      if (a.first == field) a.second = value;
    }
    return O(std::move(attrs));
  };
  // Conversion reports "heavy" and the missing attribute, while null, unknown and marked values
  // reach CheckStorable. 1.5 and 1e30 are valid numbers, so they pass conversion and are refused
  // by ToInt64, the first as not whole and the second as out of range.
  std::vector<RefusalCase> cases = {
      {"null name", rule("name", NullVal(StrT())), "attribute \"name\": null value is not allowed"},
      {"unknown flag", rule("enabled", UnknownVal(BoolT())),
       "attribute \"enabled\": value must be known"},
      {"fraction", rule("ports", L({O({{"number", ParseNumberVal("1.5").value()}})})),
       "attribute \"ports\": element 0: attribute \"number\": a whole number is required"},
      {"huge", rule("ports", L({O({{"number", ParseNumberVal("1e30").value()}})})),
       "attribute \"ports\": element 0: attribute \"number\": the number must be between "
       "-9223372036854775808 and 9223372036854775807"},
      {"marked", rule("name", Sens(Str("x"))),
       "attribute \"name\": value has marks, so it cannot be stored"},
      {"conversion", rule("weight", Str("heavy")), "attribute \"weight\": a number is required"},
      {"missing", O({{"name", Str("n")}}), "attribute \"enabled\" is required"},
      {"null record", NullVal(DynT()), "null value is not allowed"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rule r;
    Expected<void, std::string> got = NativeCodec<Rule>::Store(c.v, r);
    // A failure here ends the whole test, so the cases after it do not run.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(NativeTest, NullCollectionsAndOptionals) {
  // The targets start non-empty, so the test shows that a null replaces old contents and does not
  // just leave them alone.
  std::vector<std::string> list = {"old"};
  ASSERT_TRUE(NativeCodec<std::vector<std::string>>::Store(NullVal(ListT(StrT())), list));
  EXPECT_TRUE(list.empty());
  std::map<std::string, std::int64_t> map = {{"k", 1}};
  ASSERT_TRUE((NativeCodec<std::map<std::string, std::int64_t>>::Store(NullVal(DynT()), map)));
  EXPECT_TRUE(map.empty());
  std::optional<std::int64_t> opt = 3;
  ASSERT_TRUE(NativeCodec<std::optional<std::int64_t>>::Store(NullVal(NumT()), opt));
  EXPECT_FALSE(opt.has_value());
  // The text converts to the number 7 first, because an optional has the implied type of what it
  // holds.
  ASSERT_TRUE(NativeCodec<std::optional<std::int64_t>>::Store(Str("7"), opt));
  EXPECT_EQ(opt, 7);
  std::string s = "kept";
  Expected<void, std::string> bad = NativeCodec<std::string>::Store(NullVal(StrT()), s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "null value is not allowed");
  // The null is refused before the assignment, so a failed store leaves the old string in place.
  EXPECT_EQ(s, "kept");
  std::int64_t n = 0;
  ASSERT_TRUE(NativeCodec<std::int64_t>::Store(Str("-12"), n));
  EXPECT_EQ(n, -12);
  TypedValue any;
  // A default-constructed TypedValue is the no-value, the one input this codec's Store refuses.
  Expected<void, std::string> none = NativeCodec<TypedValue>::Store(TypedValue(), any);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "a value is required");
}

}  // namespace
}  // namespace ovpolicy::value
