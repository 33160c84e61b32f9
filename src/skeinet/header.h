// The 12-byte frame header and the values both sides of the wire agree on.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// Thread-safety: plain values.
namespace ovpolicy::skeinet {

/// Frame types.
inline constexpr uint8_t typeData = 0;
inline constexpr uint8_t typeWindowUpdate = 1;
inline constexpr uint8_t typePing = 2;
inline constexpr uint8_t typeGoAway = 3;

/// Frame flags.
inline constexpr uint16_t flagSYN = 0x0001;
inline constexpr uint16_t flagACK = 0x0002;
inline constexpr uint16_t flagFIN = 0x0004;
inline constexpr uint16_t flagRST = 0x0008;

/// Go-away codes (the length field of a GoAway frame).
inline constexpr uint32_t goAwayNormal = 0;
inline constexpr uint32_t goAwayProtoErr = 1;
inline constexpr uint32_t goAwayInternalErr = 2;

/// Protocol constants.
inline constexpr uint8_t protoVersion = 0;
inline constexpr size_t headerSize = 12;
inline constexpr uint32_t initialStreamWindow = 262144;
inline constexpr size_t sendQueueSize = 64;
inline constexpr size_t readBufferSize = 4096;
inline constexpr uint32_t lastStreamID = 4294967294u;  // ids are handed out below this

/// One frame header: version, type, flags, stream id and length, all big-endian.
class Header {
 public:
  /// A header of twelve zero bytes.
  Header() = default;
  /// Returns the header held in the first 12 bytes of `bytes`.
  static Header FromBytes(std::span<const uint8_t, headerSize> bytes);

  /// Returns the version byte.
  uint8_t Version() const { return b_[0]; }
  /// Returns the frame type.
  uint8_t MsgType() const { return b_[1]; }
  /// Returns the flags.
  uint16_t Flags() const { return static_cast<uint16_t>(b_[2] << 8 | b_[3]); }
  /// Returns the stream id.
  uint32_t StreamID() const { return Get32(4); }
  /// Returns the length field.
  uint32_t Length() const { return Get32(8); }
  /// Returns "Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d".
  std::string String() const;

  /// Fills the header; the version is always 0.
  void Encode(uint8_t type, uint16_t flags, uint32_t streamID, uint32_t length);
  /// Returns the 12 bytes.
  const std::array<uint8_t, headerSize>& Bytes() const { return b_; }
  /// Returns the 12 bytes for writing into.
  std::array<uint8_t, headerSize>& MutableBytes() { return b_; }

 private:
  uint32_t Get32(size_t at) const {
    return uint32_t{b_[at]} << 24 | uint32_t{b_[at + 1]} << 16 | uint32_t{b_[at + 2]} << 8 |
           uint32_t{b_[at + 3]};
  }
  std::array<uint8_t, headerSize> b_{};
};

}  // namespace ovpolicy::skeinet
