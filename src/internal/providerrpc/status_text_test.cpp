/*
 * Table test of StatusText, covering codes with and without a message and, with 42, a value
 * outside the name table that must appear as its decimal number.
 */
#include "internal/providerrpc/status_text.h"

#include <gtest/gtest.h>

namespace ovpolicy::internal::providerrpc {
namespace {

TEST(StatusText, CanonicalNameAndMessageOnlyWhenPresent) {
  struct Case {
    grpc::Status status;
    const char* want;
  };
  // UNAUTHENTICATED is code 16, the last name in the table, so its case guards the upper bound of
  // the lookup.
  const Case cases[] = {
      {grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"),
       "gRPC status DEADLINE_EXCEEDED: Deadline Exceeded"},
      {grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""), "gRPC status UNIMPLEMENTED"},
      {grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no"), "gRPC status UNAUTHENTICATED: no"},
      {grpc::Status(grpc::StatusCode::CANCELLED, "x"), "gRPC status CANCELLED: x"},
      {grpc::Status(static_cast<grpc::StatusCode>(42), "odd"), "gRPC status 42: odd"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.status), c.want);
}

}  // namespace
}  // namespace ovpolicy::internal::providerrpc
