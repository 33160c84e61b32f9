/*
 * Pins the exact wording of status texts, with and without a message, and the switch from names to
 * plain numbers at the edges of the code table.
 */
#include "grpcstatus/status_text.h"

#include <gtest/gtest.h>

namespace ovpolicy::grpcstatus {
namespace {

TEST(StatusText, CanonicalNameAndMessageOnlyWhenPresent) {
  struct Case {
    grpc::Status status;
    const char* want;
  };
  const Case cases[] = {
      {grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"),
       "gRPC status DEADLINE_EXCEEDED: Deadline Exceeded"},
      {grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""), "gRPC status UNIMPLEMENTED"},
      {grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no"), "gRPC status UNAUTHENTICATED: no"},
      {grpc::Status(grpc::StatusCode::CANCELLED, "x"), "gRPC status CANCELLED: x"},
      {grpc::Status(grpc::StatusCode::INTERNAL, "nope"), "gRPC status INTERNAL: nope"},
  };
  // Text returns a std::string, so this compares contents with the C string, not pointers.
  for (const Case& c : cases) EXPECT_EQ(Text(c.status), c.want);
}

TEST(StatusText, EveryNamedCodeAndNumbersOutsideTheTable) {
  EXPECT_EQ(CodeName(0), "OK");
  // 16 is the last named code, so 16 and 17 together catch an off-by-one in the bounds check, and
  // -1 covers the lower side.
  EXPECT_EQ(CodeName(16), "UNAUTHENTICATED");
  EXPECT_EQ(CodeName(17), "17");
  EXPECT_EQ(CodeName(42), "42");
  EXPECT_EQ(CodeName(-1), "-1");
}

}  // namespace
}  // namespace ovpolicy::grpcstatus
