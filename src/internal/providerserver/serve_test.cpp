#include "internal/providerserver/serve.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpc/grpc.h>
#include <grpcpp/alarm.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace ovpolicy::internal::providerserver {
namespace {

// Serve refuses before it listens or writes a handshake line; nothing else is started.
TEST(Serve, RefusesAWrongCookieAndAHostOfferingNoProviderVersion) {
  ServeOptions options;
  options.CookieKey = "OVPOLICY_SERVE_TEST_COOKIE";
  options.CookieValue = "right";
  bool registered = false;
  options.RegisterServices = [&](grpc::ServerBuilder&, int) { registered = true; };

  ::unsetenv("OVPOLICY_SERVE_TEST_COOKIE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Serve(options), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("without the host's cookie"),
            std::string::npos);

  ::setenv("OVPOLICY_SERVE_TEST_COOKIE", "wrong", 1);
  EXPECT_EQ(Serve(options), 1);

  ::setenv("OVPOLICY_SERVE_TEST_COOKIE", "right", 1);
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "3,4", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Serve(options), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "provider: the host offers neither protocol version 5 nor 6\n");
  EXPECT_FALSE(registered);
}

// A port another server holds is never shared, even when that server allows sharing: the host
// would otherwise reach whichever of the two processes the kernel picks.
TEST(Serve, NeverSharesAPortWithAnotherServer) {
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(other, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  ServeOptions options;
  options.CookieKey = "OVPOLICY_SERVE_TEST_COOKIE";
  options.CookieValue = "right";
  options.RegisterServices = [](grpc::ServerBuilder&, int) {};
  options.Lifetime = std::chrono::milliseconds(200);
  ::setenv("OVPOLICY_SERVE_TEST_COOKIE", "right", 1);
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "5,6", 1);
  ::setenv("PLUGIN_MIN_PORT", port.c_str(), 1);
  ::setenv("PLUGIN_MAX_PORT", port.c_str(), 1);
  ::unsetenv("PLUGIN_CLIENT_CERT");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = Serve(options);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("PLUGIN_MIN_PORT");
  ::unsetenv("PLUGIN_MAX_PORT");
  ::close(other);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "provider: cannot listen on the loopback address\n");
}

// A provider process exits as soon as Serve returns; by then gRPC must have shut down. Here the
// last user of gRPC lets go on one of gRPC's own threads after the server is gone, as a
// connection that closes late does (an alarm that deletes itself when it goes off), and gRPC
// then shuts down on a thread of its own: Serve waits for that.
TEST(Serve, ReturnsOnceGrpcHasShutDownAfterTheServerIsGone) {
  ServeOptions options;
  options.CookieKey = "OVPOLICY_SERVE_TEST_COOKIE";
  options.CookieValue = "right";
  options.RegisterServices = [](grpc::ServerBuilder&, int) {};
  options.Lifetime = std::chrono::milliseconds(0);  // serves, then stops at once
  options.GrpcShutdownLimit = std::chrono::minutes(1);
  auto* lastUser = new grpc::Alarm;
  options.BeforeStop = [&] {
    lastUser->Set(std::chrono::system_clock::now() + std::chrono::milliseconds(200),
                  [lastUser](bool) { delete lastUser; });
  };
  ::setenv("OVPOLICY_SERVE_TEST_COOKIE", "right", 1);
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "6", 1);
  ::unsetenv("PLUGIN_MIN_PORT");
  ::unsetenv("PLUGIN_MAX_PORT");
  ::unsetenv("PLUGIN_CLIENT_CERT");
  testing::internal::CaptureStdout();
  const int code = Serve(options);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.rfind("1|6|tcp|127.0.0.1:", 0), 0u) << out;
  EXPECT_FALSE(grpc_is_initialized());
}

}  // namespace
}  // namespace ovpolicy::internal::providerserver
