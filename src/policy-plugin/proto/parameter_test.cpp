/*
 * Checks that ToFunctionParameter carries over each field and passes type errors through, then
 * pins the generated protocol schema. The schema test calls no conversion code: it guards the
 * names, field numbers and encoded bytes that both ends of the connection must share.
 */
#include "policy-plugin/proto/parameter.h"

#include <gtest/gtest.h>

#include "plugin.grpc.pb.h"

namespace ovpolicy::policy_plugin::proto {
namespace {

TEST(ParameterTest, ConvertsEveryField) {
  // Each flag set alone, so a swapped pair of flags shows.
  for (int flag = 0; flag < 4; ++flag) {
    protocol::FunctionParameter p;
    p.set_name("n");
    p.set_description("d");
    p.set_type(R"(["list","string"])");
    // When flag is 1, only allow_unknown is set, so the four expectations below must read false,
    // true, false, false.
    p.set_allow_null(flag == 0);
    p.set_allow_unknown(flag == 1);
    p.set_allow_dynamic(flag == 2);
    p.set_allow_marked(flag == 3);
    auto got = ToFunctionParameter(p);
    // Stops the test here on failure, before got is dereferenced.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Name, "n");
    EXPECT_EQ(got->Description, "d");
    EXPECT_EQ(got->Type, value::ValueType::List(value::ValueType::String()));
    EXPECT_EQ(got->AllowNull, flag == 0);
    EXPECT_EQ(got->AllowUnknown, flag == 1);
    EXPECT_EQ(got->AllowDynamicType, flag == 2);
    EXPECT_EQ(got->AllowMarked, flag == 3);
  }
}

// The cases fail at different points: no JSON at all, JSON that names no known type, and a
// complete list type followed by a surplus element. Messages are compared exactly because the
// converter returns the reader's error unchanged.
TEST(ParameterTest, BadTypesKeepTheReaderError) {
  struct Case {
    std::string type, error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"("strin")", "invalid primitive type name \"strin\""},
      {R"(["list","string","x"])", "unexpected extra data in type description"},
  };
  for (const Case& c : cases) {
    protocol::FunctionParameter p;
    p.set_type(c.type);
    auto got = ToFunctionParameter(p);
    ASSERT_FALSE(got) << c.type;
    EXPECT_EQ(got.error().Message(), c.error);
  }
}

TEST(ParameterTest, SchemaNamesAndWire) {
  // The names that travel: the service's method paths and the message fields' numbers.
  const auto* svc = protocol::Function::descriptor()->file()->FindServiceByName("Plugin");
  ASSERT_NE(svc, nullptr);
  ASSERT_EQ(svc->full_name(), "protocol.Plugin");
  // The count is asserted first so that the indexes below are in range. They follow declaration
  // order, so reordering the methods in the schema fails this test.
  ASSERT_EQ(svc->method_count(), 3);
  EXPECT_EQ(svc->method(0)->name(), "ExecuteFunction");
  EXPECT_EQ(svc->method(1)->name(), "ListFunctions");
  EXPECT_EQ(svc->method(2)->name(), "Setup");
  EXPECT_EQ(svc->file()->name(), "plugin.proto");
  EXPECT_EQ(std::string(protocol::Plugin::service_full_name()), "protocol.Plugin");
  const auto* fp = protocol::FunctionParameter::descriptor();
  // Binary messages identify fields by number, so renumbering one would make peers with the
  // earlier schema misread it.
  EXPECT_EQ(fp->FindFieldByName("allow_marked")->number(), 7);
  EXPECT_EQ(fp->FindFieldByName("allow_dynamic")->json_name(), "allowDynamic");
  const auto* fn = protocol::Function::descriptor();
  EXPECT_EQ(fn->FindFieldByName("variadic_parameter")->number(), 2);
  EXPECT_EQ(fn->FindFieldByName("description_kind")->number(), 5);

  // An empty functions map and a function without a variadic parameter parse as such.
  protocol::ListFunctionsResponse empty;
  // Zero bytes are a valid protobuf message with every field at its default.
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_TRUE(empty.functions().empty());
  protocol::Function f;
  f.add_parameters()->set_name("a");
  protocol::Function back;
  ASSERT_TRUE(back.ParseFromString(f.SerializeAsString()));
  EXPECT_FALSE(back.has_variadic_parameter());
  EXPECT_EQ(back.parameters_size(), 1);

  // A request with no arguments carries an empty list; the bytes are the name alone.
  protocol::ExecuteFunctionRequest req;
  req.set_name("f");
  // The byte 0x0a is field 1 with wire type 2 (1 * 8 + 2 = 10), and 0x01 is the length of "f". The
  // literal is split because "\x01f" would be read as a single hex escape.
  EXPECT_EQ(req.SerializeAsString(), std::string("\x0a\x01"
                                                 "f",
                                                 3));
}

}  // namespace
}  // namespace ovpolicy::policy_plugin::proto
