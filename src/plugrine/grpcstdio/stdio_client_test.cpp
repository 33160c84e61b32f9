/*
 * Runs the client against real gRPC servers inside the test process. Relay wires a service, an
 * in-process channel, a trace-level logger writing to memory and the client together, calls Run on
 * the test's own thread and returns the copied text with the log lines. A second thread can cancel
 * the client once a condition on that output holds. The tests vary the messages, the final status
 * and whether the stream is held open, then compare the log text.
 */
#include "plugrine/grpcstdio/stdio_client.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "vyrlog/logger.h"

namespace ovpolicy::plugrine::grpcstdio {
namespace {

// Streams its messages, then ends the stream with `end`.
class Service final : public ::plugin::GRPCStdio::Service {
 public:
  // The channel is a plain int so that a test can send a value outside the enum, such as 7.
  std::vector<std::pair<int, std::string>> messages;
  grpc::Status end = grpc::Status::OK;
  bool holdOpen = false;            // keep the stream open until the client cancels
  // Atomic because the server's handler thread sets it while the cancelling thread polls it.
  std::atomic<bool> opened{false};  // a client's call has reached the service
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>* w) override {
    opened = true;
    for (const auto& [ch, data] : messages) {
      ::plugin::StdioData m;
      m.set_channel(static_cast<::plugin::StdioData::Channel>(ch));
      m.set_data(data);
      w->Write(m);
    }
    // The handler must notice the cancel and return, because the server's Shutdown waits for calls
    // still in progress.
    while (holdOpen && !ctx->IsCancelled())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return end;
  }
};

struct Relayed {
  std::string out, err;
  std::vector<std::string> log;
  bool hasStream = false;
};

// Relays the service's stream; with `cancelWhen`, cancels the client once it holds for what
// was relayed and logged so far.
using CancelWhen = std::function<bool(const std::string& out, const std::vector<std::string>& log)>;
Relayed Relay(grpc::Service* service, CancelWhen cancelWhen = nullptr) {
  grpc::ServerBuilder b;
  b.RegisterService(service);
  std::unique_ptr<grpc::Server> server = b.BuildAndStart();
  auto channel = server->InProcessChannel(grpc::ChannelArguments());
  auto mem = std::make_shared<vyrlog::MemoryOutput>();
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  opts.Level = vyrlog::Level::Trace;
  opts.Output = mem;
  // Without times the log lines are fixed text and can be compared whole.
  opts.DisableTime = true;
  Relayed r;
  auto client = GrpcStdioClient::New(vyrlog::New(opts), channel);
  vyrlog::MemoryOutput out, err;
  {
    std::thread cancel([&] {
      // The thread is started even when there is no condition, so the join below needs no special
      // case.
      if (!cancelWhen) return;
      // A condition that never holds still leads to Cancel after 20 seconds, so a held-open stream
      // cannot hang the test.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!cancelWhen(out.Text(), mem->Lines()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      client->Cancel();
    });
    client->Run(out, err);
    // The thread uses the client and both outputs by reference, so it has to finish before they
    // are read for the result or destroyed.
    cancel.join();
    r.hasStream = client->HasStream();
  }
  server->Shutdown();
  r.out = out.Text();
  r.err = err.Text();
  r.log = mem->Lines();
  return r;
}

TEST(StdioClient, ChannelsAndTheStreamsEnd) {
  Service s;
  // Channels 1 and 2 are standard output and error, 7 is neither. The two channel 1 messages join
  // in order to "to stdout more".
  s.messages = {{1, "to stdout"}, {2, "to stderr"}, {7, "dropped"}, {1, " more"}};
  Relayed r = Relay(&s);
  EXPECT_TRUE(r.hasStream);
  EXPECT_EQ(r.out, "to stdout more");
  EXPECT_EQ(r.err, "to stderr");
  // Five waits for four messages, as the last read finds the end. The lengths are byte counts, 9
  // for "to stdout" and 5 for " more"; the dropped message has a warning in place of its "received
  // data" line.
  const std::vector<std::string> want{
      "[TRACE] plugin.stdio: waiting for stdio data",
      "[TRACE] plugin.stdio: received data: channel=STDOUT len=9",
      "[TRACE] plugin.stdio: waiting for stdio data",
      "[TRACE] plugin.stdio: received data: channel=STDERR len=9",
      "[TRACE] plugin.stdio: waiting for stdio data",
      "[WARN]  plugin.stdio: unknown channel, dropping: channel=7",
      "[TRACE] plugin.stdio: waiting for stdio data",
      "[TRACE] plugin.stdio: received data: channel=STDOUT len=5",
      "[TRACE] plugin.stdio: waiting for stdio data",
      "[DEBUG] plugin.stdio: received EOF, stopping recv loop: err=EOF",
  };
  EXPECT_EQ(r.log, want);
}

TEST(StdioClient, NoServiceGivesTheTwoWarnings) {
  ::plugin::GRPCController::Service other;  // a server without the stdio service
  // The server answers a call to an unregistered service with UNIMPLEMENTED, so the first read
  // fails and Run takes its early return.
  Relayed r = Relay(&other);
  EXPECT_FALSE(r.hasStream);
  // The whole log, although the level is trace: no "waiting" line comes before the warnings.
  const std::vector<std::string> want{
      "[WARN]  plugin.stdio: stdio service not available, stdout/stderr syncing unavailable",
      "[WARN]  plugin.stdio: stdio service unavailable, run will do nothing",
  };
  EXPECT_EQ(r.log, want);
}

TEST(StdioClient, TheDoneSignalEndsTheStream) {
  Service s;
  s.messages = {{1, "a"}};
  s.holdOpen = true;
  // Cancelling only once "a" has been copied makes the cancel hit a stream that has already
  // delivered data.
  Relayed r =
      Relay(&s, [](const std::string& out, const std::vector<std::string>&) { return out == "a"; });
  EXPECT_EQ(r.out, "a");
  ASSERT_FALSE(r.log.empty());
  // A result of 0 from rfind with start 0 means "begins with"; the rest of the status message is
  // gRPC's own wording and stays unchecked.
  EXPECT_EQ(
      r.log.back().rfind(
          "[DEBUG] plugin.stdio: received EOF, stopping recv loop: err=\"gRPC status CANCELLED: ",
          0),
      0u)
      << r.log.back();
}

TEST(StdioClient, ASilentOpenStreamNeverHoldsUpTheClient) {
  // A plugin keeps its stream open and has written nothing yet: making the client must not
  // wait for data, and the done signal still ends the relay.
  Service s;
  s.holdOpen = true;
  // Waiting for the call to reach the service makes this a cancel of an open, silent stream, not
  // one that came before the call.
  Relayed r = Relay(
      &s, [&](const std::string&, const std::vector<std::string>&) { return s.opened.load(); });
  EXPECT_TRUE(r.hasStream);
  EXPECT_EQ(r.out, "");
  // The "waiting" line is written after the failed first read, since CANCELLED does not count as a
  // missing service, and Stop adds the second line.
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0], "[TRACE] plugin.stdio: waiting for stdio data");
  EXPECT_EQ(
      r.log[1].rfind(
          "[DEBUG] plugin.stdio: received EOF, stopping recv loop: err=\"gRPC status CANCELLED: ",
          0),
      0u)
      << r.log[1];
}

TEST(StdioClient, CancelBeforeTheStreamOpensEndsIt) {
  Service s;
  s.holdOpen = true;
  grpc::ServerBuilder b;
  b.RegisterService(&s);
  std::unique_ptr<grpc::Server> server = b.BuildAndStart();
  auto client = GrpcStdioClient::New(vyrlog::NullLogger(),
                                     server->InProcessChannel(grpc::ChannelArguments()));
  // No call exists yet, so this tests that the context keeps the cancel for Run; a lost cancel
  // would leave Run blocked on the held-open stream.
  client->Cancel();
  vyrlog::MemoryOutput out, err;
  client->Run(out, err);  // returns: the cancel reached the call when it opened
  EXPECT_TRUE(client->HasStream());
  server->Shutdown();
}

TEST(StdioClient, AFailingStreamIsAnError) {
  Service s;
  // Data sent before the failure must still arrive, so "x" is expected on standard error along
  // with the error line.
  s.messages = {{2, "x"}};
  s.end = grpc::Status(grpc::StatusCode::INTERNAL, "boom");
  Relayed r = Relay(&s);
  EXPECT_EQ(r.err, "x");
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(),
            "[ERROR] plugin.stdio: error receiving data: err=\"gRPC status INTERNAL: boom\"");
}

}  // namespace
}  // namespace ovpolicy::plugrine::grpcstdio
