// Reading OpenPGP packet framing (RFC 4880 section 4): big-endian fields, packet headers of
// the old and the new format, and multiprecision integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Thread-safety: a PacketReader belongs to one thread; FirstPacket is stateless.
namespace ovpolicy::internal::archive {

/// Reads big-endian integers and byte runs from a bounded range; a read past the end fails.
class PacketReader {
 public:
  explicit PacketReader(std::string_view data) : data_(data) {}
  /// The bytes not yet read.
  std::size_t Left() const { return data_.size() - pos_; }
  /// The number read so far.
  std::size_t Pos() const { return pos_; }
  /// The next `n` (at most 4) bytes as a big-endian number.
  std::optional<std::uint32_t> Be(std::size_t n);
  /// Skips `n` bytes; false when fewer are left.
  bool Skip(std::size_t n);
  /// The next `n` bytes, or fewer at the end.
  std::string_view Take(std::size_t n);
  /// A multiprecision integer: its bytes without the bit count.
  std::optional<std::string_view> Mpi();

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

/// The first packet of a packet sequence.
struct Packet {
  std::uint32_t Tag = 0;
  std::string_view Body;  // with a partial body length: its first chunk only
  bool Partial = false;   // the body continues in further chunks
};

/// The first packet of `data`, or none when its header is broken.
std::optional<Packet> FirstPacket(std::string_view data);

}  // namespace ovpolicy::internal::archive
