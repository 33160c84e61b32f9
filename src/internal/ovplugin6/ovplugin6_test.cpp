/*
 * Checks the protocol 6 client, the legacy descriptors and the wire behaviour of the generated
 * messages. The client tests send calls over an InProcessServer's channel to FakeProvider and
 * cover unary, server-stream and client-stream procedures, with one further test on a channel that
 * cannot connect. The descriptor tests expand the compressed schema, compare index paths and race
 * several first callers. The wire tests need no server and work on serialized bytes.
 */
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "internal/ovplugin6/legacy.h"
#include "internal/ovplugin6/ovplugin6.grpc.pb.h"
#include "internal/ovplugin6/provider_client.h"
#include "internal/providerrpc/in_process_server.h"

namespace ovpolicy::internal::ovplugin6 {
namespace {

using std::chrono::seconds;

// A provider that answers GetProviderSchema, lists two resources, and records when the
// WriteStateBytes handler starts; every other procedure is left to the generated default.
class FakeProvider final : public pb::Provider::Service {
 public:
  grpc::Status GetProviderSchema(grpc::ServerContext*, const pb::GetProviderSchema_Request*,
                                 pb::GetProviderSchema_Response* response) override {
    (*response->mutable_resource_schemas())["thing"].set_version(3);
    return grpc::Status::OK;
  }
  grpc::Status ListResource(grpc::ServerContext*, const pb::ListResource_Request* request,
                            grpc::ServerWriter<pb::ListResource_Event>* writer) override {
    for (int i = 0; i < 2; ++i) {
      pb::ListResource_Event event;
      // The suffix shows the order of delivery: type name "r" gives "r0" and then "r1".
      event.set_display_name(request->type_name() + std::to_string(i));
      writer->Write(event);
    }
    // Ending with an error after two good events lets the test see that both the events and the
    // final status reach the client.
    return grpc::Status(grpc::StatusCode::OUT_OF_RANGE, "no more");
  }
  grpc::Status WriteStateBytes(grpc::ServerContext*,
                               grpc::ServerReader<pb::WriteStateBytes_RequestChunk>* reader,
                               pb::WriteStateBytes_Response* response) override {
    // Signalled before the first Read, so the test can tell that the handler started without a
    // chunk. A promise can be set only once, so a second WriteStateBytes call on the same provider
    // would throw.
    entered.set_value();
    pb::WriteStateBytes_RequestChunk chunk;
    int64_t total = 0;
    while (reader->Read(&chunk)) total += static_cast<int64_t>(chunk.bytes().size());
    // The byte count travels back as text in a diagnostic, which lets the test confirm that every
    // chunk arrived.
    response->add_diagnostics()->set_summary("got " + std::to_string(total));
    return grpc::Status::OK;
  }
  std::promise<void> entered;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }
  ProviderClient Client() { return ProviderClient(server_.Channel()); }

  FakeProvider provider_;
  // The order of these members matters: the server is destroyed before the provider whose address
  // it was given.
  providerrpc::InProcessServer server_{&provider_};
};

TEST_F(ClientTest, UnaryCallReturnsTheDecodedResponse) {
  grpc::ClientContext context;
  auto result = Client().GetProviderSchema(&context, pb::GetProviderSchema_Request());
  ASSERT_TRUE(result.ok()) << result.error().error_message();
  EXPECT_EQ(result.value().resource_schemas().at("thing").version(), 3);
}

// StopProvider is not overridden in FakeProvider, so the generated default supplies the failure.
TEST_F(ClientTest, FailedUnaryCallReturnsOnlyTheStatus) {
  grpc::ClientContext context;
  auto result = Client().StopProvider(&context, pb::StopProvider_Request());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(ClientTest, ServerStreamDeliversEventsThenTheProvidersStatus) {
  grpc::ClientContext context;
  pb::ListResource_Request request;
  request.set_type_name("r");
  auto opened = Client().ListResource(&context, request);
  ASSERT_TRUE(opened.ok());
  std::vector<std::string> names;
  pb::ListResource_Event event;
  while (opened.value()->Read(&event)) names.push_back(event.display_name());
  EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1"}));
  // Finish is called once Read has returned false, when both events have been taken from the
  // stream.
  const grpc::Status status = opened.value()->Finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::OUT_OF_RANGE);
  EXPECT_EQ(status.error_message(), "no more");
}

TEST_F(ClientTest, ClientStreamOpensWithoutSendingAndThenCarriesTheChunks) {
  grpc::ClientContext context;
  // Opening takes no request and the handle is used without a status check, so a failed call would
  // show only in later steps.
  auto stream = Client().WriteStateBytes(&context);
  // The provider's handler runs although no chunk has been written yet.
  ASSERT_EQ(provider_.entered.get_future().wait_for(seconds(10)), std::future_status::ready);
  pb::WriteStateBytes_RequestChunk chunk;
  chunk.set_bytes("abcd");
  ASSERT_TRUE(stream->Write(chunk));
  // Replaces the bytes of the first chunk, so the two writes carry 4 and 2 bytes, the 6 in the
  // expected summary.
  chunk.set_bytes("ef");
  ASSERT_TRUE(stream->Write(chunk));
  // Closing the sending side ends the handler's Read loop; until then it waits for more chunks and
  // sends no response.
  auto result = stream->CloseAndReceive();
  ASSERT_TRUE(result.ok()) << result.error().error_message();
  EXPECT_EQ(result.value().diagnostics(0).summary(), "got 6");
}

TEST(Client, StreamOnADeadChannelReturnsNoHandle) {
  // Nothing listens on port 1 of the loopback address; fail fast instead of waiting for ready.
  ProviderClient client(grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // Keeps the test from hanging. The expected code is UNAVAILABLE, so running into this deadline
  // would fail the test.
  context.set_deadline(std::chrono::system_clock::now() + seconds(10));
  auto opened = client.InvokeAction(&context, pb::InvokeAction_Request());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST(Legacy, CompressedFileExpandsToTheRegisteredDescription) {
  const auto got = LegacyDescriptorOf(pb::Diagnostic::descriptor());
  const auto expanded = providerrpc::Gunzip(got.Gzipped);
  ASSERT_TRUE(expanded.ok()) << expanded.error().Message();
  google::protobuf::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(expanded.value()));
  EXPECT_EQ(file.name(), "ovplugin6.proto");
  EXPECT_EQ(file.package(), "ovplugin6");
  // Counts top-level messages only, since nested ones are stored inside their parents. Adding a
  // top-level message to the schema means changing this number.
  EXPECT_EQ(file.message_type_size(), 53);
}

TEST(Legacy, IndexPathsFollowDeclarationOrder) {
  struct Case {
    providerrpc::LegacyDescriptor got;
    std::vector<int> want;
  };
  // Messages and enumerations are numbered separately within their parent, and the item's own
  // index comes last. StringKind is top-level enumeration 0, hence {0}, while {51, 1, 1} leads
  // from message 51 through its nested message 1 to that one's nested message 1.
  const Case cases[] = {
      {LegacyDescriptorOf(pb::Diagnostic::descriptor()), {1}},
      {LegacyDescriptorOf(pb::ValidateActionConfig_Response::descriptor()), {52, 1}},
      {LegacyDescriptorOf(pb::Diagnostic_Severity_descriptor()), {1, 0}},
      {LegacyDescriptorOf(pb::Deferred_Reason_descriptor()), {13, 0}},
      {LegacyDescriptorOf(pb::Schema_Object_NestingMode_descriptor()), {9, 3, 0}},
      {LegacyDescriptorOf(pb::StringKind_descriptor()), {0}},
      {LegacyDescriptorOf(pb::InvokeAction_Event_Completed::descriptor()), {51, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got.Path, c.want);
}

TEST(Legacy, ConcurrentFirstCallersShareOneCompressedCopy) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and the vector
  // never reallocates under them.
  std::vector<const char*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    // The pointer is taken from a temporary descriptor, so the comparison below relies on Gzipped
    // referring to shared storage and not to a copy of its own.
    threads.emplace_back(
        [&seen, i] { seen[i] = LegacyDescriptorOf(pb::StateRange::descriptor()).Gzipped.data(); });
  }
  for (auto& t : threads) t.join();
  // Equal pointers collapse in the set, so size 1 means all eight threads saw the same buffer.
  EXPECT_EQ(std::set<const char*>(seen.begin(), seen.end()).size(), 1u);
  // The enumeration overload must lead to that buffer too.
  EXPECT_EQ(seen[0], LegacyDescriptorOf(pb::StringKind_descriptor()).Gzipped.data());
}

// Presence: fields declared optional, and message fields, tell set-to-empty from unset.
TEST(Wire, PresenceSurvivesARoundTrip) {
  pb::FunctionError error;
  error.set_text("t");
  EXPECT_EQ(error.SerializeAsString(), std::string("\x0a\x01t", 3));
  error.set_function_argument(0);
  // Tag 0x10 is field 2 as a varint, (2 << 3) | 0 = 16, followed by the value 0. The field is
  // written despite holding its default because it was set explicitly.
  EXPECT_EQ(error.SerializeAsString(), std::string("\x0a\x01t\x10\x00", 5));
  pb::FunctionError back;
  ASSERT_TRUE(back.ParseFromString(error.SerializeAsString()));
  EXPECT_TRUE(back.has_function_argument());
  EXPECT_EQ(back.function_argument(), 0);

  pb::OpenEphemeralResource_Response open;
  open.set_private_("");
  pb::OpenEphemeralResource_Response open_back;
  ASSERT_TRUE(open_back.ParseFromString(open.SerializeAsString()));
  EXPECT_TRUE(open_back.has_private_());
  EXPECT_FALSE(open_back.has_renew_at());

  pb::WriteStateBytes_RequestChunk chunk;
  // Calling the mutable accessor is enough to mark a message field as present, even with nothing
  // set inside it.
  chunk.mutable_meta();
  pb::WriteStateBytes_RequestChunk chunk_back;
  ASSERT_TRUE(chunk_back.ParseFromString(chunk.SerializeAsString()));
  EXPECT_TRUE(chunk_back.has_meta());
  EXPECT_FALSE(pb::WriteStateBytes_RequestChunk().has_meta());

  pb::ListResource_Event event;
  event.mutable_resource_object();
  pb::ListResource_Event event_back;
  ASSERT_TRUE(event_back.ParseFromString(event.SerializeAsString()));
  EXPECT_TRUE(event_back.has_resource_object());
}

TEST(Wire, LastOneofMemberOnTheWireWins) {
  pb::InvokeAction_Event progress;
  progress.mutable_progress()->set_message("half");
  pb::InvokeAction_Event completed;
  completed.mutable_completed()->add_diagnostics()->set_summary("done");
  pb::InvokeAction_Event both;
  // Parsing two serialized messages joined together merges them. The completed member comes second
  // and clears progress, as a oneof holds one member at a time.
  ASSERT_TRUE(both.ParseFromString(progress.SerializeAsString() + completed.SerializeAsString()));
  EXPECT_EQ(both.type_case(), pb::InvokeAction_Event::kCompleted);
  EXPECT_FALSE(both.has_progress());
  EXPECT_EQ(both.completed().diagnostics(0).summary(), "done");
  EXPECT_EQ(pb::InvokeAction_Event().type_case(), pb::InvokeAction_Event::TYPE_NOT_SET);
}

TEST(Wire, UnknownFieldsAndEnumNumbersAreKept) {
  // Field 1 of ValidateProviderConfig.Response is not declared here: it stays unknown.
  const std::string wire = std::string("\x0a\x02\x08\x01", 4) + std::string("\x12\x02\x08\x01", 4);
  pb::ValidateProviderConfig_Response response;
  // Both halves carry the payload 08 01. Under tag 0x0a, field 1, it stays raw; under 0x12, field
  // 2, it becomes a diagnostic with severity 1.
  ASSERT_TRUE(response.ParseFromString(wire));
  ASSERT_EQ(response.diagnostics_size(), 1);
  EXPECT_EQ(response.diagnostics(0).severity(), pb::Diagnostic::ERROR);
  EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 1);
  // The unknown field is written out again, so the size is 4 + 4 = 8 bytes; the order of the two
  // fields is not checked.
  EXPECT_EQ(response.SerializeAsString().size(), wire.size());

  pb::Deferred deferred;
  // Field 1 holds the number 7, for which the enumeration has no name. Proto3 enumerations are
  // open, so the number is stored as it is and printed as a number.
  ASSERT_TRUE(deferred.ParseFromString(std::string("\x08\x07", 2)));
  EXPECT_EQ(static_cast<int>(deferred.reason()), 7);
  EXPECT_EQ(deferred.ShortDebugString(), "reason: 7");
}

TEST(Wire, StopProviderErrorKeepsItsCapital) {
  pb::StopProvider_Response response;
  response.set_error("boom");
  // The generated accessor is lower case, but the text and JSON names keep the spelling of the
  // schema.
  EXPECT_EQ(response.ShortDebugString(), "Error: \"boom\"");
  EXPECT_EQ(pb::StopProvider_Response::descriptor()->field(0)->json_name(), "Error");
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \x04 escape. The size is tag, length and four letters: 1 + 1 + 4 = 6.
  EXPECT_EQ(response.SerializeAsString(), std::string("\x0a\x04"
                                                      "boom",
                                                      6));
}

}  // namespace
}  // namespace ovpolicy::internal::ovplugin6
