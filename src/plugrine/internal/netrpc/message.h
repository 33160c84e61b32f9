// One call or answer on the wire: a 4-byte big-endian length, then the MessagePack array
// [sequence, name, error text, body].
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "errors/error.h"
#include "plugrine/grpc_broker_muxer.h"
#include "plugrine/internal/netrpc/value.h"

namespace ovpolicy::plugrine::internal::netrpc {

/// The largest message body accepted.
inline constexpr std::uint32_t kMaxMessage = 16u << 20;

/// A call ("Service.Method" and its argument) or its answer (the error text and the reply).
struct Message {
  std::uint64_t Seq = 0;
  std::string Name;
  std::string Error;
  Value Body;
};

/// Returns the framed bytes of `m`.
std::string EncodeMessage(const Message& m);
/// Parses the bytes after the length prefix.
errors::Result<Message> DecodeMessage(std::string_view bytes);
/// Reads one framed message; the error "EOF" when the connection ended between messages.
errors::Result<Message> ReadMessage(NetConn& conn);

}  // namespace ovpolicy::plugrine::internal::netrpc
