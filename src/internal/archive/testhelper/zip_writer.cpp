/*
 * Builds a zip archive in memory. Each entry's local header and data go straight to the output
 * while its directory record collects in a second buffer, which is appended after the last entry
 * and followed by the end record. Names are written as given, so repeated or odd ones pass
 * through.
 */
#include "internal/archive/testhelper/zip_writer.h"

namespace ovpolicy::internal::archive::testing {
namespace {

// Low byte first, as zip requires: 20 becomes 14 00 in hex.
void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const ZipEntry& e : entries) {
    std::uint32_t crc = Crc32(e.Data);
    // Both headers get the same inverted value, so they agree with each other but not with the
    // data.
    if (e.BadCrc) crc ^= 0xffffffffu;
    // Must be taken before the local header is written, since the directory record points at its
    // start.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);  // flags
    Put16(out, 0);  // stored
    Put16(out, 0);
    Put16(out, 0x21);  // 1980-01-01
    Put32(out, crc);
    Put32(out, static_cast<std::uint32_t>(e.Data.size()));
    Put32(out, static_cast<std::uint32_t>(e.Data.size()));
    Put16(out, static_cast<std::uint32_t>(e.Name.size()));
    Put16(out, 0);
    out += e.Name;
    out += e.Data;
    Put32(central, 0x02014b50);
    Put16(central, e.UnixMode != 0 ? (3u << 8) | 20 : 20);  // made by Unix or MS-DOS
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, static_cast<std::uint32_t>(e.Data.size()));
    Put32(central, static_cast<std::uint32_t>(e.Data.size()));
    Put16(central, static_cast<std::uint32_t>(e.Name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // The mode fills the upper half: octal 100644 gives 0x81a40000 before the DOS attributes are
    // added.
    Put32(central, (e.UnixMode << 16) | e.DosAttr);
    Put32(central, offset);
    central += e.Name;
  }
  const std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

}  // namespace ovpolicy::internal::archive::testing
