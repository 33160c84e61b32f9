// The version grammar: its pattern as written, and the scan that reads a text by it.
#pragma once

// Thread-safety: constants and a stateless function; safe from any thread.

#include <string_view>

namespace ovpolicy::versioning {

/// The version pattern as written, anchored at both ends. `ScanVersion` reads a text as a
/// match of this pattern would, without compiling it.
inline constexpr std::string_view kVersionPattern =
    R"(^v?([0-9]+(\.[0-9]+)*?)(-([0-9]+[0-9A-Za-z\-~]*(\.[0-9A-Za-z\-~]+)*)|(-?([A-Za-z\-~]+[0-9A-Za-z\-~]*(\.[0-9A-Za-z\-~]+)*)))?(\+([0-9A-Za-z\-~]+(\.[0-9A-Za-z\-~]+)*))??$)";

/// The parts of a version text that the pattern's groups capture; all empty but `Segments` when
/// the text has none of them. Views into the scanned text.
struct VersionParts {
  /// The dot-separated numbers (group 1).
  std::string_view Segments;
  /// A pre-release that starts with a digit, after its "-" (group 4).
  std::string_view DigitPrerelease;
  /// Any other pre-release, with the "-" that leads it left out when what follows it still
  /// reads as one (group 7).
  std::string_view LetterPrerelease;
  /// The build metadata after "+" (group 10).
  std::string_view Metadata;
};

/// Whether all of `text` is a version by the pattern, and if so its parts in `out`.
bool ScanVersion(std::string_view text, VersionParts& out);

}  // namespace ovpolicy::versioning
