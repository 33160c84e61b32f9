/*
 * Packs frame headers into their wire bytes and renders them as text; field values are taken as
 * they come, with no check of version or type.
 */
#include "skeinet/header.h"

#include <algorithm>

namespace ovpolicy::skeinet {

namespace {
// Shifting gives the same byte order on every host: 0x01020304 is stored as 1, 2, 3, 4. `at` can
// be 8 at most.
void Put32(std::array<uint8_t, headerSize>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}
}  // namespace

Header Header::FromBytes(std::span<const uint8_t, headerSize> bytes) {
  Header h;
  std::copy(bytes.begin(), bytes.end(), h.b_.begin());
  return h;
}

std::string Header::String() const {
  return "Vsn:" + std::to_string(Version()) + " Type:" + std::to_string(MsgType()) +
         " Flags:" + std::to_string(Flags()) + " StreamID:" + std::to_string(StreamID()) +
         " Length:" + std::to_string(Length());
}

// Overwrites all 12 bytes, so a used header can be encoded again.
void Header::Encode(uint8_t type, uint16_t flags, uint32_t streamID, uint32_t length) {
  b_[0] = protoVersion;
  b_[1] = type;
  b_[2] = static_cast<uint8_t>(flags >> 8);
  b_[3] = static_cast<uint8_t>(flags);
  Put32(b_, 4, streamID);
  Put32(b_, 8, length);
}

}  // namespace ovpolicy::skeinet
