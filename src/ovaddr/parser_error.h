// The error of provider source parsing, shaped so that callers can make a diagnostic of it.
#pragma once

#include <string>

namespace ovpolicy::ovaddr {

/// A problem with a provider source text: a title-case summary and a detail sentence.
struct ParserError {
  std::string Summary;
  std::string Detail;

  /// Returns "SUMMARY: DETAIL".
  std::string Error() const { return Summary + ": " + Detail; }
};

}  // namespace ovpolicy::ovaddr
