#include "internal/providerserver/serve.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ovpolicy::internal::providerserver {
namespace {

// Serve refuses before it listens or writes a handshake line; nothing else is started.
TEST(Serve, RefusesAWrongCookieAndAHostOfferingNoProviderVersion) {
  ServeOptions options;
  options.cookieKey = "OVPOLICY_SERVE_TEST_COOKIE";
  options.cookieValue = "right";
  bool registered = false;
  options.registerServices = [&](grpc::ServerBuilder&, int) { registered = true; };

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

}  // namespace
}  // namespace ovpolicy::internal::providerserver
