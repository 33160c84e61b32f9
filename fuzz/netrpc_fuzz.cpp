// Call messages from a plugin: the bytes after a message's length prefix, and whole framed
// streams read message by message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugrine/internal/netrpc/message.h"

namespace {

using namespace ovpolicy::plugrine;

// A connection that reads from the fuzz input.
class BytesConn final : public NetConn {
 public:
  explicit BytesConn(std::string_view b) : b_(b) {}
  ovpolicy::errors::Result<std::size_t> Read(char* buf, std::size_t n) override {
    const std::size_t k = std::min(n, b_.size());
    std::copy(b_.begin(), b_.begin() + static_cast<std::ptrdiff_t>(k), buf);
    b_.remove_prefix(k);
    return k;
  }
  std::optional<ovpolicy::errors::Error> Write(std::string_view) override { return std::nullopt; }
  void Close() override {}

 private:
  std::string_view b_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto m = internal::netrpc::DecodeMessage(bytes);
  if (m.ok()) {
    // What decodes encodes back to the same bytes' meaning.
    const std::string again = internal::netrpc::EncodeMessage(m.value());
    auto back = internal::netrpc::DecodeMessage(std::string_view(again).substr(4));
    if (!back.ok() || !(back.value().Body == m.value().Body) ||
        back.value().Name != m.value().Name) {
      __builtin_trap();
    }
  }
  BytesConn conn(bytes);
  for (int i = 0; i < 64; ++i) {
    if (!internal::netrpc::ReadMessage(conn).ok()) break;
  }
  return 0;
}
