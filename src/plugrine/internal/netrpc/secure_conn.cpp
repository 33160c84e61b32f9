/*
 * Slips TLS between a raw connection and the multiplexer session above it. Two adapters translate
 * the interfaces: AsNetConn lets TLS read and write the raw connection, and AsSessionConn lets the
 * session use the TLS connection. SecureClientConn and SecureServerConn build this stack and put
 * its top in place of the caller's connection.
 */
#include "plugrine/internal/netrpc/secure_conn.h"

#include <string>

#include "plugrine/tls_conn.h"

namespace ovpolicy::plugrine::internal::netrpc {
namespace {

// A multiplexer connection seen as the byte connection TLS runs over.
class AsNetConn final : public NetConn {
 public:
  explicit AsNetConn(std::unique_ptr<skeinet::Conn> conn) : conn_(std::move(conn)) {}
  errors::Result<std::size_t> Read(char* buf, std::size_t n) override {
    skeinet::IoResult r = conn_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf), n));
    // Received bytes win over an error that came with them. An end of stream becomes a count of 0,
    // which is how NetConn reports it.
    if (r.N > 0 || !r.Err || r.Err == skeinet::ErrEOF) return r.N;
    return r.Err.ToError();
  }
  std::optional<errors::Error> Write(std::string_view data) override {
    skeinet::IoResult r = conn_->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    if (r.Err) return r.Err.ToError();
    return std::nullopt;
  }
  void Close() override { (void)conn_->Close(); }

 private:
  std::unique_ptr<skeinet::Conn> conn_;
};

// A TLS connection seen as the connection a session runs over.
class AsSessionConn final : public skeinet::Conn {
 public:
  explicit AsSessionConn(std::shared_ptr<TLSConn> tls) : tls_(std::move(tls)) {}
  skeinet::IoResult Read(std::span<uint8_t> buf) override {
    auto r = tls_->Read(reinterpret_cast<char*>(buf.data()), buf.size());
    if (!r.ok()) return {0, skeinet::Error::New(r.error().Message())};
    // A count of 0 means the end only if there was room for data; with an empty buffer it says
    // nothing.
    if (r.value() == 0 && !buf.empty()) return {0, skeinet::ErrEOF};
    return {r.value(), {}};
  }
  skeinet::IoResult Write(std::span<const uint8_t> data) override {
    auto err =
        tls_->Write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (err) return {0, skeinet::Error::New(err->Message())};
    // A write counts as all or nothing: five bytes give 5 on success and 0 on failure.
    return {data.size(), {}};
  }
  skeinet::Error Close() override {
    tls_->Close();
    return {};
  }

 private:
  std::shared_ptr<TLSConn> tls_;
};

}  // namespace

std::optional<errors::Error> SecureClientConn(std::unique_ptr<skeinet::Conn>& conn,
                                              const TLSConfig& tls) {
  // Ownership moves into the adapter here, so after a failure `conn` is empty and the caller
  // cannot go on without TLS.
  auto secured = TLSConn::Client(std::make_shared<AsNetConn>(std::move(conn)), tls);
  if (!secured.ok()) return secured.error();
  conn = std::make_unique<AsSessionConn>(secured.value());
  return std::nullopt;
}

std::optional<errors::Error> SecureServerConn(std::unique_ptr<skeinet::Conn>& conn,
                                              const TLSConfig& tls) {
  // Differs from the client case only in the TLS role; `conn` is likewise empty after a failure.
  auto secured = TLSConn::Server(std::make_shared<AsNetConn>(std::move(conn)), tls);
  if (!secured.ok()) return secured.error();
  conn = std::make_unique<AsSessionConn>(secured.value());
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine::internal::netrpc
