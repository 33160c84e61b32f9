/*
 * Forwards a broker connection's reads, writes and close to one multiplexer stream, converting its
 * results and errors on the way.
 */
#include "plugrine/internal/grpcmux/stream_conn.h"

namespace ovpolicy::plugrine::internal::grpcmux {

errors::Result<std::size_t> StreamConn::Read(char* buf, std::size_t n) {
  skeinet::IoResult r = stream_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), n));
  // Bytes that arrived are returned even if an error came with them; that error is not passed on
  // from this call.
  if (r.N > 0 || !r.Err || r.Err == skeinet::ErrEOF) return r.N;
  return r.Err.ToError();
}

std::optional<errors::Error> StreamConn::Write(std::string_view data) {
  skeinet::IoResult r = stream_->Write(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (r.Err) return r.Err.ToError();
  return std::nullopt;
}

void StreamConn::Close() {
  stream_->Close();
  stream_->SetDeadline(skeinet::Clock::now());
}

}  // namespace ovpolicy::plugrine::internal::grpcmux
