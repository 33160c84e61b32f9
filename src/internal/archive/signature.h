// The registry's signed checksum list: finding a file's entry, reading a signature's creation
// time, and checking the detached signature with the registry's keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

// Thread-safety: stateless; verifyShasums may run in several threads at once.
namespace ovpolicy::internal::archive {

/// The checksum listed for `fileName`: the first line of exactly two white-space-separated
/// fields whose second field is `fileName`. A line past 64 KiB ends the list.
std::optional<std::string> ShasumFor(std::string_view list, std::string_view fileName);

/// The creation time (seconds since the epoch) of the first packet of `sig` when that packet
/// is a signature packet that carries one; reads old and new packet headers.
std::optional<std::int64_t> SignatureCreationTime(std::string_view sig);

/// Succeeds when one of the keys of the armored `keys` made the detached signature `sig` over
/// exactly `list`, judged at the signature's own creation time (else now). An expired
/// signature or key still counts once the signature verifies against the key.
std::optional<errors::Error> VerifyShasums(std::string_view list, std::string_view sig,
                                           const std::vector<std::string>& keys);

}  // namespace ovpolicy::internal::archive
