/*
 * Walks a byte range with one cursor that moves only after a bounds check, and builds on it to
 * read a packet header and cut out its body. FirstPacket copies nothing: the body is a view into
 * the caller's data, which must outlive it. A short body is returned marked Partial, while a
 * broken header gives none.
 */
#include "internal/archive/openpgp_packet.h"

#include <algorithm>
#include <climits>

namespace ovpolicy::internal::archive {

std::optional<std::uint32_t> PacketReader::Be(std::size_t n) {
  if (n > 4 || Left() < n) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(data_[pos_ + i]);
  pos_ += n;
  return v;
}

bool PacketReader::Skip(std::size_t n) {
  if (Left() < n) return false;
  pos_ += n;
  return true;
}

std::string_view PacketReader::Take(std::size_t n) {
  std::string_view s = data_.substr(pos_, std::min(n, Left()));
  pos_ += s.size();
  return s;
}

std::optional<std::string_view> PacketReader::Mpi() {
  auto bits = Be(2);
  if (!bits) return std::nullopt;
  // Rounds bits up to whole bytes: 9 bits take (9 + 7) / 8 = 2.
  const std::size_t n = (*bits + 7) / 8;
  if (Left() < n) return std::nullopt;
  return Take(n);
}

std::optional<Packet> FirstPacket(std::string_view data) {
  PacketReader r(data);
  auto first = r.Be(1);
  if (!first || (*first & 0x80) == 0) return std::nullopt;
  Packet p;
  std::optional<std::uint32_t> len;
  if (*first & 0x40) {
    p.Tag = *first & 0x3f;
    auto o = r.Be(1);
    if (!o) return std::nullopt;
    if (*o < 192) {
      len = *o;
    } else if (*o < 224) {
      auto o2 = r.Be(1);
      // For octets 193 and 10: (1 << 8) + 10 + 192 = 458.
      if (o2) len = ((*o - 192) << 8) + *o2 + 192;
    } else if (*o == 255) {
      len = r.Be(4);
    } else {
      // The low five bits are a power of two: 234 gives 1 << 10 = 1024.
      len = std::uint32_t{1} << (*o & 0x1f);
      p.Partial = true;
    }
  } else {
    p.Tag = (*first >> 2) & 0x0f;
    switch (*first & 3) {
      case 0: len = r.Be(1); break;
      case 1: len = r.Be(2); break;
      case 2: len = r.Be(4); break;
      default: len = static_cast<std::uint32_t>(std::min<std::size_t>(r.Left(), UINT32_MAX)); break;
    }
  }
  if (!len) return std::nullopt;
  p.Body = r.Take(*len);
  if (p.Body.size() < *len) p.Partial = true;  // cut short: not the whole packet
  return p;
}

}  // namespace ovpolicy::internal::archive
