/*
 * Checks prepared answers end to end, through an in-process server and the protocol's own client,
 * and then the text parser alone. Each provider is declared before the server that uses it, so it
 * is destroyed after that server.
 */
#include "internal/providerserver/schema_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/ovplugin5/provider_client.h"
#include "internal/ovplugin6/provider_client.h"
#include "internal/providerrpc/in_process_server.h"
#include "platform/sanitizers.h"

namespace ovpolicy::internal::providerserver {
namespace {

using std::chrono::milliseconds;

using Served = providerrpc::InProcessServer;

SchemaAnswer MustParse(int version, std::string_view text) {
  auto answer = ParseSchemaAnswer(version, text);
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().Message());
  return answer.ok() ? answer.value() : SchemaAnswer{};
}

TEST(SchemaService, Version5ServesTheTextFormatResponse) {
  if (!platform::kProtobufMapReflection) GTEST_SKIP() << platform::kNoProtobufMapReflection;
  // Two levels of escaping are at work: C++ turns this into \"string\" between plain quotes, and
  // the text format then yields a value that itself contains the quotes, as the check on type()
  // expects.
  SchemaProvider5 provider(
      MustParse(5,
                "provider { block { attributes { name: \"region\" type: \"\\\"string\\\"\" } } }\n"
                "resource_schemas { key: \"thing\" value { version: 2 } }\n"));
  Served served(&provider);
  ovplugin5::ProviderClient client(served.Channel());
  grpc::ClientContext context;
  auto result = client.GetSchema(&context, {});
  ASSERT_TRUE(result.ok()) << result.error().error_message();
  EXPECT_EQ(result.value().provider().block().attributes(0).type(), "\"string\"");
  EXPECT_EQ(result.value().resource_schemas().at("thing").version(), 2);
}

TEST(SchemaService, Version6AnswersUnimplementedOrStaysSilentUntilTheDeadline) {
  SchemaProvider6 unimplemented(MustParse(6, "unimplemented\n"));
  Served a(&unimplemented);
  grpc::ClientContext c1;
  auto r1 = ovplugin6::ProviderClient(a.Channel()).GetProviderSchema(&c1, {});
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().error_code(), grpc::StatusCode::UNIMPLEMENTED);

  SchemaProvider6 silent(MustParse(6, "never"));
  Served b(&silent);
  grpc::ClientContext c2;
  // Starting the clock before the deadline is computed keeps the measured time from coming out too
  // short. The bound of 250 ms, below the 300 ms deadline, leaves room for the difference between
  // the steady and the system clock.
  const auto start = std::chrono::steady_clock::now();  // before the deadline is set
  c2.set_deadline(std::chrono::system_clock::now() + milliseconds(300));
  auto r2 = ovplugin6::ProviderClient(b.Channel()).GetProviderSchema(&c2, {});
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
  // The client has given up by now, but the handler may still be asleep between two polls; the
  // flag makes it return without relying on the cancellation.
  silent.EndSilentCalls();
}

TEST(SchemaService, OtherProceduresAreUnimplemented) {
  SchemaProvider6 provider(MustParse(6, ""));
  Served served(&provider);
  grpc::ClientContext context;
  // GetMetadata is not overridden by the provider, so the generated base class answers it,
  // whatever answer was prepared.
  auto result = ovplugin6::ProviderClient(served.Channel()).GetMetadata(&context, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST(SchemaService, TooDeeplyNestedResponseIsADecodingErrorNotACrash) {
  auto response = std::make_shared<::ovplugin6::GetProviderSchema_Response>();
  ::ovplugin6::Schema_Block* block = response->mutable_provider()->mutable_block();
  // Each pass adds a block type and the block inside it, two message levels, so 200 passes nest
  // about 400 deep. Protobuf's default limit when decoding is 100 levels; building and sending the
  // message is not bound by it, so the failure appears in the client.
  for (int i = 0; i < 200; ++i) block = block->add_block_types()->mutable_block();
  SchemaProvider6 provider(SchemaAnswer{SchemaAnswer::Kind::Respond, response, {}});
  Served served(&provider);
  grpc::ClientContext context;
  auto result = ovplugin6::ProviderClient(served.Channel()).GetProviderSchema(&context, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(result.error().error_message(),
            "cannot decode the response as ovplugin6.GetProviderSchema.Response");
}

TEST(ParseSchemaAnswer, RefusesTextThatDoesNotParse) {
  auto bad = ParseSchemaAnswer(5, "provider { nope: 1 }");
  ASSERT_FALSE(bad.ok());
  // Column 16 is the colon after "nope", which fills columns 12 to 15: the parser has already read
  // the name when it complains.
  EXPECT_EQ(bad.error().Message(),
            "response text: 1:16: Message type \"ovplugin5.Schema\" has no field named \"nope\".");
  EXPECT_FALSE(ParseSchemaAnswer(4, "").ok());
  // Field 10 is reserved in protocol 5 but state_store_schemas (a map) in protocol 6.
  EXPECT_FALSE(ParseSchemaAnswer(5, "state_store_schemas { key: \"s\" }").ok());
  // Skipping only here keeps the refusals above checked on builds without map reflection.
  if (!platform::kProtobufMapReflection) GTEST_SKIP() << platform::kNoProtobufMapReflection;
  EXPECT_TRUE(ParseSchemaAnswer(6, "state_store_schemas { key: \"s\" }").ok());
}

}  // namespace
}  // namespace ovpolicy::internal::providerserver
