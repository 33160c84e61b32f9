// Bounded readers of executable headers (ELF, Mach-O, PE): just enough of each file to name the
// machine it was built for. They read a few fixed-size pieces and never trust an offset further.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Thread-safety: pure functions over the bytes they are given.
namespace ovpolicy::plugrine::cmdrunner {

/// Reads up to `n` bytes at `offset` (fewer at the end of the file, none past it).
using ReadAtFn = std::function<std::string(std::uint64_t offset, std::size_t n)>;

/// The bytes the ELF and Mach-O readers look at: the start of the file.
inline constexpr std::size_t kHeaderBytes = 64;

/// The ELF machine's symbolic name ("EM_X86_64"; its number in decimal when it has none), or
/// nothing when `head` (the file's first bytes) is no ELF header.
std::optional<std::string> ElfMachine(std::string_view head);

/// The Mach-O CPU type's name ("CpuAmd64"; its number in decimal when it has none), or nothing
/// when `head` is no Mach-O header (of either width, in either byte order).
std::optional<std::string> MachOCpu(std::string_view head);

/// The PE machine's architecture from the table ("amd64"; "unknown" when the table lacks it),
/// or nothing when the file has no DOS header pointing at a PE signature.
std::optional<std::string> PeMachine(const ReadAtFn& readAt);

/// The architecture name of a PE machine field, or nothing when the table lacks it.
std::optional<std::string_view> PeArchName(std::uint16_t machine);

}  // namespace ovpolicy::plugrine::cmdrunner
