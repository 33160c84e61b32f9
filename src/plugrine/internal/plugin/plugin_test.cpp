/*
 * Pins the wire contract of the broker, controller, stdio and health protocols as the generated
 * protobuf code exposes it. The first tests look up files, messages, fields and services in the
 * generated descriptor pool and compare them with tables. The later ones serialize and parse real
 * messages to check defaults, presence and unknown enum numbers. A change to a name, number or
 * type in those tables would still compile, but would break communication with a peer built from
 * the former definitions.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "plugrine/internal/plugin/channel.h"

namespace {

using google::protobuf::DescriptorPool;

TEST(HostProtocols, FilesRegisterUnderTheirNamesWithTheirContents) {
  struct Row {
    const char* file;
    // A file with a single message to check fills the second slot with nullptr, which the loop
    // skips.
    const char* messages[2];
    const char* service;
  };
  const Row rows[] = {
      {"internal/plugin/grpc_broker.proto",
       {"plugin.ConnInfo", "plugin.ConnInfo.Knock"},
       "plugin.GRPCBroker"},
      {"internal/plugin/grpc_controller.proto", {"plugin.Empty", nullptr}, "plugin.GRPCController"},
      {"internal/plugin/grpc_stdio.proto", {"plugin.StdioData", nullptr}, "plugin.GRPCStdio"},
      {"internal/plugin/grpc_health.proto",
       {"grpc.health.v1.HealthCheckRequest", "grpc.health.v1.HealthCheckResponse"},
       "grpc.health.v1.Health"},
  };
  // Touch each file's messages so their descriptors are built.
  (void)plugin::ConnInfo::descriptor();
  (void)plugin::Empty::descriptor();
  (void)plugin::StdioData::descriptor();
  (void)grpc::health::v1::HealthCheckRequest::descriptor();
  for (const Row& r : rows) {
    const auto* file = DescriptorPool::generated_pool()->FindFileByName(r.file);
    ASSERT_NE(file, nullptr) << r.file;
    for (const char* m : r.messages) {
      if (m == nullptr) continue;
      const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(m);
      ASSERT_NE(d, nullptr) << m;
      // Comparing pointers is enough, because a pool holds one descriptor for each file. It proves
      // that the message is defined in this very file and not merely known to the pool.
      EXPECT_EQ(d->file(), file) << m;
    }
    const auto* s = DescriptorPool::generated_pool()->FindServiceByName(r.service);
    ASSERT_NE(s, nullptr) << r.service;
    EXPECT_EQ(s->file(), file);
  }
  const auto* stdio =
      DescriptorPool::generated_pool()->FindFileByName("internal/plugin/grpc_stdio.proto");
  // StreamStdio takes google.protobuf.Empty, which needs this import; the controller's
  // plugin.Empty is a separate type with a similar name.
  ASSERT_EQ(stdio->dependency_count(), 1);
  EXPECT_EQ(stdio->dependency(0)->name(), "google/protobuf/empty.proto");
}

// The binary format carries field numbers and wire types but no field names, so these are the
// values that both sides must agree on.
TEST(HostProtocols, FieldNumbersAndTypes) {
  struct Row {
    const char* message;
    const char* field;
    int number;
    google::protobuf::FieldDescriptor::Type type;
  };
  using F = google::protobuf::FieldDescriptor;
  const Row rows[] = {
      {"plugin.ConnInfo", "service_id", 1, F::TYPE_UINT32},
      {"plugin.ConnInfo", "network", 2, F::TYPE_STRING},
      {"plugin.ConnInfo", "address", 3, F::TYPE_STRING},
      {"plugin.ConnInfo", "knock", 4, F::TYPE_MESSAGE},
      {"plugin.ConnInfo.Knock", "knock", 1, F::TYPE_BOOL},
      {"plugin.ConnInfo.Knock", "ack", 2, F::TYPE_BOOL},
      {"plugin.ConnInfo.Knock", "error", 3, F::TYPE_STRING},
      {"plugin.StdioData", "channel", 1, F::TYPE_ENUM},
      {"plugin.StdioData", "data", 2, F::TYPE_BYTES},
      {"grpc.health.v1.HealthCheckRequest", "service", 1, F::TYPE_STRING},
      {"grpc.health.v1.HealthCheckResponse", "status", 1, F::TYPE_ENUM},
  };
  for (const Row& r : rows) {
    const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(r.message);
    ASSERT_NE(d, nullptr) << r.message;
    const auto* f = d->FindFieldByName(r.field);
    // The lookup returns null for an unknown field, so the assertion must come before the two
    // reads below.
    ASSERT_NE(f, nullptr) << r.message << "." << r.field;
    EXPECT_EQ(f->number(), r.number) << r.field;
    EXPECT_EQ(f->type(), r.type) << r.field;
  }
  // The expected value is a std::string so that the contents are compared and not two pointers.
  EXPECT_EQ(plugin::GRPCController::service_full_name(), std::string("plugin.GRPCController"));
}

// A gRPC call is addressed by the service's full name and the method name, as in
// /plugin.GRPCStdio/StreamStdio. The streaming flags and the message types complete the contract:
// StartStream streams both ways, StreamStdio only from the server, and the others are single
// request and reply.
TEST(HostProtocols, MethodPaths) {
  const auto* pool = DescriptorPool::generated_pool();
  struct Row {
    const char* service;
    const char* method;
    bool clientStreaming, serverStreaming;
    const char* input;
    const char* output;
  };
  const Row rows[] = {
      {"plugin.GRPCBroker", "StartStream", true, true, "plugin.ConnInfo", "plugin.ConnInfo"},
      {"plugin.GRPCController", "Shutdown", false, false, "plugin.Empty", "plugin.Empty"},
      {"plugin.GRPCStdio", "StreamStdio", false, true, "google.protobuf.Empty", "plugin.StdioData"},
      {"grpc.health.v1.Health", "Check", false, false, "grpc.health.v1.HealthCheckRequest",
       "grpc.health.v1.HealthCheckResponse"},
  };
  for (const Row& r : rows) {
    const auto* s = pool->FindServiceByName(r.service);
    ASSERT_NE(s, nullptr);
    const auto* m = s->FindMethodByName(r.method);
    ASSERT_NE(m, nullptr) << r.method;
    EXPECT_EQ(m->client_streaming(), r.clientStreaming) << r.method;
    EXPECT_EQ(m->server_streaming(), r.serverStreaming) << r.method;
    EXPECT_EQ(m->input_type()->full_name(), r.input);
    EXPECT_EQ(m->output_type()->full_name(), r.output);
  }
}

// Enum values travel as numbers, so the names must keep these values.
TEST(HostProtocols, HealthStatusValues) {
  using S = grpc::health::v1::HealthCheckResponse;
  EXPECT_EQ(S::UNKNOWN, 0);
  EXPECT_EQ(S::SERVING, 1);
  EXPECT_EQ(S::NOT_SERVING, 2);
  EXPECT_EQ(S::SERVICE_UNKNOWN, 3);
}

// Proto3 leaves scalar fields at their default out of the output, so an all-default message takes
// zero bytes, and zero bytes parse back into one.
TEST(HostProtocols, DefaultFieldsAreNotWritten) {
  plugin::ConnInfo empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  plugin::ConnInfo back;
  ASSERT_TRUE(back.ParseFromString(""));
  EXPECT_EQ(back.service_id(), 0u);
  // A message field tracks its presence, so an absent knock can be told from one whose fields are
  // all default.
  EXPECT_FALSE(back.has_knock());
  EXPECT_FALSE(back.knock().ack());  // a field of an absent message reads as its default

  plugin::StdioData d;
  d.set_channel(plugin::StdioData::STDOUT);
  // The first byte is the tag of field 1 with the varint wire type, (1 << 3) | 0 = 0x08, and the
  // second is the value of STDOUT, 1. The unset data field adds nothing.
  EXPECT_EQ(d.SerializeAsString(), std::string("\x08\x01", 2));

  plugin::Empty shutdown;
  EXPECT_EQ(shutdown.SerializeAsString(), "");
}

// Sends an acknowledged knock through a full round trip. The nested flags must survive together
// with the service id, and the error that was not set must read as empty.
TEST(HostProtocols, KnockForms) {
  plugin::ConnInfo ack;
  ack.set_service_id(7);
  ack.mutable_knock()->set_knock(true);
  ack.mutable_knock()->set_ack(true);
  plugin::ConnInfo back;
  ASSERT_TRUE(back.ParseFromString(ack.SerializeAsString()));
  EXPECT_EQ(back.service_id(), 7u);
  ASSERT_TRUE(back.has_knock());
  EXPECT_TRUE(back.knock().knock());
  EXPECT_TRUE(back.knock().ack());
  EXPECT_EQ(back.knock().error(), "");
}

TEST(HostProtocols, UnknownChannelNumberIsKeptAndPrintedInDecimal) {
  // channel = 9, data = "x"
  plugin::StdioData d;
  // 08 09 is field 1 as a varint with value 9. 12 is (2 << 3) | 2, field 2 with a length prefix,
  // followed by length 1 and the letter x. That letter is no hex digit, so it ends the \x01 escape
  // and the literal has five bytes.
  ASSERT_TRUE(d.ParseFromString(std::string("\x08\x09\x12\x01x", 5)));
  // Proto3 enums are open: a number without a name is kept as it came and not reset to the
  // default.
  EXPECT_EQ(static_cast<int>(d.channel()), 9);
  EXPECT_EQ(d.data(), "x");
  struct Row {
    int channel;
    const char* text;
  };
  // Zero has a name of its own, so it prints as INVALID and not as a digit; 9 and -1 have none and
  // fall back to decimal.
  for (const Row& r :
       {Row{0, "INVALID"}, Row{1, "STDOUT"}, Row{2, "STDERR"}, Row{9, "9"}, Row{-1, "-1"}}) {
    EXPECT_EQ(ovpolicy::plugrine::plugin::ChannelName(r.channel), r.text);
  }
  EXPECT_EQ(ovpolicy::plugrine::plugin::ChannelName(d.channel()), "9");
}

}  // namespace
