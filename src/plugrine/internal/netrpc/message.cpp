/*
 * Turns messages into length-prefixed bytes and back. EncodeMessage puts a four-byte length before
 * an encoded list of four items; ReadMessage reads that length, then that many bytes, and hands
 * them to DecodeMessage, which checks the list's shape. Nothing is remembered between calls, so
 * the connection must stand at the start of a message whenever ReadMessage is called.
 */
#include "plugrine/internal/netrpc/message.h"

#include <algorithm>

namespace ovpolicy::plugrine::internal::netrpc {

namespace {

// Reads exactly `n` bytes; false at the end of the connection (then `got` tells how many).
std::optional<errors::Error> ReadFull(NetConn& conn, char* buf, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    // A read may bring fewer bytes than asked for, hence the loop. Zero bytes means the end, which
    // is a plain "EOF" only if nothing came before it.
    auto r = conn.Read(buf + got, n - got);
    if (!r.ok()) return r.error();
    if (r.value() == 0) return errors::Error(got == 0 ? "EOF" : "unexpected EOF");
    got += r.value();
  }
  return std::nullopt;
}

}  // namespace

std::string EncodeMessage(const Message& m) {
  std::string body;
  Encode(Value{Value::List{Value{m.Seq}, Value{m.Name}, Value{m.Error}, m.Body}}, body);
  std::string out;
  // A 300-byte body gets the prefix 0, 0, 1, 44, since 1 * 256 + 44 = 300.
  const auto n = static_cast<std::uint32_t>(body.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  return out + body;
}

errors::Result<Message> DecodeMessage(std::string_view bytes) {
  auto v = Decode(bytes);
  if (!v.ok()) return v.error();
  const auto* items = std::get_if<Value::List>(&v.value().V);
  if (items == nullptr || items->size() != 4) return errors::Error("rpc: malformed message");
  const auto* seq = std::get_if<std::uint64_t>(&(*items)[0].V);
  const auto* name = std::get_if<std::string>(&(*items)[1].V);
  const auto* err = std::get_if<std::string>(&(*items)[2].V);
  if (seq == nullptr || name == nullptr || err == nullptr)
    return errors::Error("rpc: malformed message");
  return Message{*seq, *name, *err, (*items)[3]};
}

errors::Result<Message> ReadMessage(NetConn& conn) {
  char head[4];
  size_t got = 0;
  if (auto err = ReadFull(conn, head, 4, got)) return *err;
  // Going through uint8_t keeps a negative char from spreading its sign into the higher bytes.
  const std::uint32_t n = std::uint32_t{static_cast<uint8_t>(head[0])} << 24 |
                          std::uint32_t{static_cast<uint8_t>(head[1])} << 16 |
                          std::uint32_t{static_cast<uint8_t>(head[2])} << 8 |
                          std::uint32_t{static_cast<uint8_t>(head[3])};
  if (n > kMaxMessage)
    return errors::Error("rpc: message too large: " + std::to_string(n) + " bytes");
  // The body grows as its bytes arrive, so a length alone cannot make us allocate much.
  std::string body;
  // For n = 150000 the steps are 65536, 65536 and 18928 bytes; for n = 0 the loop is skipped.
  while (body.size() < n) {
    const size_t old = body.size();
    body.resize(old + std::min<size_t>(n - old, 64 * 1024));
    if (auto err = ReadFull(conn, body.data() + old, body.size() - old, got)) {
      // An end that falls between two steps looks like a clean "EOF" to ReadFull, but the message
      // is still incomplete.
      return errors::Error(err->Message() == "EOF" ? "unexpected EOF" : err->Message());
    }
  }
  return DecodeMessage(body);
}

}  // namespace ovpolicy::plugrine::internal::netrpc
