/*
 * Checks the protocol 5 client, the legacy descriptors and the wire form of the generated
 * messages. The client tests send calls from ProviderClient over the channel of an InProcessServer
 * to FakeProvider. The other tests need no server and compare index paths, field presence and
 * exact bytes.
 */
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ovplugin5/legacy.h"
#include "internal/ovplugin5/ovplugin5.grpc.pb.h"
#include "internal/ovplugin5/provider_client.h"
#include "internal/providerrpc/in_process_server.h"

namespace ovpolicy::internal::ovplugin5 {
namespace {

// A provider that answers GetSchema and streams action progress; the rest is the default.
class FakeProvider final : public pb::Provider::Service {
 public:
  grpc::Status GetSchema(grpc::ServerContext*, const pb::GetProviderSchema_Request*,
                         pb::GetProviderSchema_Response* response) override {
    response->mutable_provider()->mutable_block()->add_attributes()->set_name("region");
    return grpc::Status::OK;
  }
  grpc::Status InvokeAction(grpc::ServerContext*, const pb::InvokeAction_Request* request,
                            grpc::ServerWriter<pb::InvokeAction_Event>* writer) override {
    pb::InvokeAction_Event event;
    event.mutable_progress()->set_message(request->action_type());
    writer->Write(event);
    // Progress and completed belong to one oneof, so this clears the progress message and the same
    // object can carry the second event.
    event.mutable_completed();
    writer->Write(event);
    return grpc::Status::OK;
  }
};

class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no call is tried on a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()); }
  ProviderClient Client() { return ProviderClient(server_.Channel()); }

  FakeProvider provider_;
  // Declared after the provider, so it is built later and destroyed first and never outlives the
  // service it points to.
  providerrpc::InProcessServer server_{&provider_};
};

TEST_F(ClientTest, GetSchemaTravelsUnderItsOwnName) {
  grpc::ClientContext context;
  auto result = Client().GetSchema(&context, pb::GetProviderSchema_Request());
  ASSERT_TRUE(result.ok()) << result.error().error_message();
  EXPECT_EQ(result.value().provider().block().attributes(0).name(), "region");
  EXPECT_STREQ(pb::Provider::service_full_name(), "ovplugin5.Provider");
}

// FakeProvider does not override Stop, so the generated base class answers with UNIMPLEMENTED.
TEST_F(ClientTest, UnimplementedProcedureGivesOnlyTheStatus) {
  grpc::ClientContext context;
  auto result = Client().Stop(&context, pb::Stop_Request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(ClientTest, InvokeActionStreamsEveryEvent) {
  grpc::ClientContext context;
  pb::InvokeAction_Request request;
  request.set_action_type("reboot");
  // The temporary client is gone after this statement, so the handle has to work without it; the
  // context must live until Finish.
  auto opened = Client().InvokeAction(&context, request);
  ASSERT_TRUE(opened.ok());
  std::vector<pb::InvokeAction_Event::TypeCase> kinds;
  pb::InvokeAction_Event event;
  while (opened.value()->Read(&event)) kinds.push_back(event.type_case());
  EXPECT_EQ(kinds, (std::vector<pb::InvokeAction_Event::TypeCase>{
                       pb::InvokeAction_Event::kProgress, pb::InvokeAction_Event::kCompleted}));
  EXPECT_TRUE(opened.value()->Finish().ok());
}

TEST(Legacy, CompressedFileAndIndexPaths) {
  const auto got = LegacyDescriptorOf(pb::ValidateActionConfig_Response::descriptor());
  // Indexes count from zero, outermost first: top-level message 43, then its nested message 1.
  EXPECT_EQ(got.Path, (std::vector<int>{43, 1}));
  const auto expanded = providerrpc::Gunzip(got.Gzipped);
  ASSERT_TRUE(expanded.ok()) << expanded.error().Message();
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(expanded.value()));
  EXPECT_EQ(file.name(), "ovplugin5.proto");
  EXPECT_EQ(file.service_size(), 2);
  // An enumeration's own index comes last: message 9, nested message 2, enumeration 0.
  EXPECT_EQ(LegacyDescriptorOf(pb::Schema_NestedBlock_NestingMode_descriptor()).Path,
            (std::vector<int>{9, 2, 0}));
  EXPECT_EQ(LegacyDescriptorOf(pb::GetMetadata_ActionMetadata::descriptor()).Path,
            (std::vector<int>{14, 7}));
}

TEST(Wire, PresenceOfOptionalAndMessageFields) {
  pb::RenewEphemeralResource_Request renew;
  renew.set_type_name("t");
  // The tag 0x0a is field 1 with a length-delimited value, (1 << 3) | 2 = 10; length 1 and the
  // letter follow.
  EXPECT_EQ(renew.SerializeAsString(), std::string("\x0a\x01t", 3));
  renew.set_private_("");
  // Once set, the optional field is written with tag 0x12 and length 0. The explicit size 5 keeps
  // the trailing zero byte in the expected string.
  EXPECT_EQ(renew.SerializeAsString(), std::string("\x0a\x01t\x12\x00", 5));

  pb::OpenEphemeralResource_Response open;
  open.mutable_renew_at();  // the epoch
  pb::OpenEphemeralResource_Response back;
  ASSERT_TRUE(back.ParseFromString(open.SerializeAsString()));
  EXPECT_TRUE(back.has_renew_at());
  EXPECT_EQ(back.renew_at().seconds(), 0);
  EXPECT_FALSE(back.has_private_());

  EXPECT_EQ(pb::RawState().SerializeAsString(), "");
  pb::FunctionError error;
  // Zero is also the default, so only explicit presence tells it from an unset field after the
  // round trip.
  error.set_function_argument(0);
  pb::FunctionError error_back;
  ASSERT_TRUE(error_back.ParseFromString(error.SerializeAsString()));
  EXPECT_TRUE(error_back.has_function_argument());
}

TEST(Wire, ReservedNumberTenIsAnUnknownField) {
  pb::GetProviderSchema_Response response;
  // Field 10 (a schema map entry in the next protocol), then diagnostics.
  ASSERT_TRUE(response.ParseFromString(std::string("\x52\x03\x0a\x01x\x22\x02\x08\x01", 9)));
  // Tag 0x52 is 10 * 8 + 2, so its three payload bytes are kept as one unknown field. Parsing
  // resumes at 0x22, field 4, whose payload sets the severity to 1.
  EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 1);
  ASSERT_EQ(response.diagnostics_size(), 1);
  EXPECT_EQ(response.diagnostics(0).severity(), pb::Diagnostic::ERROR);
  EXPECT_EQ(pb::GetProviderSchema_Response::descriptor()->FindFieldByNumber(10), nullptr);
}

}  // namespace
}  // namespace ovpolicy::internal::ovplugin5
