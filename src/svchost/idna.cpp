/*
 * Converts host names between their ASCII and Unicode forms with ICU's UTS #46 functions. The
 * public functions pass Run the ICU function to call; Run supplies the shared profile, sizes the
 * output buffer and turns both a failed status and the error bits of a name into an Error.
 * NameToUnicode goes through NameToAscii first, so it takes on that function's extra character
 * check.
 */
#include "svchost/idna.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <climits>
#include <cstdlib>

#include "errors/fatal.h"

namespace ovpolicy::svchost {
namespace {

// Length checks belong to DNS resolution, not to the lookup profile.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

const UIDNA* Profile() {
  // Opened on the first call and kept for the life of the process; C++ runs the initialiser of a
  // local static once even when threads race to it.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status) || p == nullptr) errors::Fatal("cannot open the UTS #46 IDNA profile");
    return p;
  }();
  return idna;
}

std::string ErrorText(std::uint32_t errors) {
  struct Entry {
    std::uint32_t bit;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {UIDNA_ERROR_EMPTY_LABEL, "hostname contains an empty label"},
      {UIDNA_ERROR_DISALLOWED, "hostname contains a character that is not allowed"},
      {UIDNA_ERROR_LEADING_HYPHEN, "hostname label begins with a hyphen"},
      {UIDNA_ERROR_TRAILING_HYPHEN, "hostname label ends with a hyphen"},
      {UIDNA_ERROR_HYPHEN_3_4, "hostname label has hyphens in its third and fourth positions"},
      {UIDNA_ERROR_LEADING_COMBINING_MARK, "hostname label begins with a combining mark"},
      {UIDNA_ERROR_PUNYCODE, "hostname label is not valid punycode"},
      {UIDNA_ERROR_LABEL_HAS_DOT, "hostname label decodes to text that holds a dot"},
      {UIDNA_ERROR_INVALID_ACE_LABEL, "hostname label is not a valid encoded label"},
      {UIDNA_ERROR_BIDI, "hostname does not meet the rule for right-to-left text"},
      {UIDNA_ERROR_CONTEXTJ, "hostname has a joiner character where none is allowed"},
  };
  // Several bits may be set, but only the first match in table order is reported: a disallowed
  // character comes before a leading hyphen.
  for (const Entry& e : kTexts) {
    if (errors & e.bit) return e.text;
  }
  return "hostname is not valid";
}

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                            UErrorCode*);

Result<std::string> Run(Convert convert, std::string_view in) {
  // Keeps the int32_t casts in range: the largest size let through, 268,435,455, gives a buffer of
  // 536,870,926 bytes.
  if (in.size() > INT32_MAX / 8) return Error("hostname is too long");
  std::string out(in.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // Reset for each attempt, because ICU functions do nothing when handed a status that already
    // holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = convert(Profile(), in.data(), static_cast<int32_t>(in.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the second attempt has room, with one byte
      // more for the terminating NUL.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return Error(std::string("hostname could not be converted: ") + u_errorName(status));
    }
    // With the length bits masked out, an over-long name still comes back converted, and
    // ForComparison can measure it and give its own message.
    const std::uint32_t errors = info.errors & ~kIgnoredErrors;
    if (errors != 0) return Error(ErrorText(errors));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return Error("hostname could not be converted");
}

bool IsLdh(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

Result<std::string> NameToAscii(std::string_view name) {
  auto r = Run(&uidna_nameToASCII_UTF8, name);
  if (!r.ok()) return r;
  // Belt and braces over the STD3 rules: the ASCII form must be letters, digits, hyphens, dots.
  for (char c : r.value()) {
    if (!IsLdh(c) && c != '.') return Error("hostname contains a character that is not allowed");
  }
  return r;
}

Result<std::string> NameToUnicode(std::string_view name) {
  auto ascii = NameToAscii(name);
  if (!ascii.ok()) return ascii;
  return Run(&uidna_nameToUnicodeUTF8, ascii.value());
}

Result<std::string> LabelToUnicode(std::string_view label) {
  return Run(&uidna_labelToUnicodeUTF8, label);
}

}  // namespace ovpolicy::svchost
