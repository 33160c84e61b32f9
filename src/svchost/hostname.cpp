#include "svchost/hostname.h"

#include <cstdlib>
#include <string>

#include "errors/fatal.h"
#include "svchost/idna.h"
#include "unicode/quote.h"

namespace ovpolicy::svchost {
namespace {

// The longest host name in ASCII form, without a final ".".
constexpr std::size_t kMaxHostnameLength = 253;
// The longest input handed to UTS #46 processing, whose cost grows faster than the length:
// a UTF-8 character is at most four bytes, so anything longer cannot fit in 253 characters
// unless most of it is mapped away.
constexpr std::size_t kMaxHostnameInput = 4 * kMaxHostnameLength;
constexpr std::string_view kTooLong = "hostname is longer than 253 characters";

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Normalises the port part (colon included): "" for none or 443, else ":" and the number.
Result<std::string> NormalizePort(std::string_view port) {
  if (port.empty()) return std::string();
  std::string_view digits = port.substr(1);
  if (digits.empty()) return Error("port portion contains non-digit characters");
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("port portion contains non-digit characters");
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  long number = 0;
  for (char c : digits) {
    number = number * 10 + (c - '0');
    if (number > 65535) return Error("port number is greater than 65535");
  }
  if (number == 443) return std::string();
  std::string out(1, ':');
  out.append(digits);
  return out;
}

}  // namespace

Result<Hostname> ForComparison(std::string_view given) {
  const std::size_t colon = given.find(':');
  const std::string_view host = given.substr(0, colon);
  const std::string_view port =
      colon == std::string_view::npos ? std::string_view() : given.substr(colon);

  auto normalized_port = NormalizePort(port);
  if (!normalized_port.ok()) {
    const std::string lower = AsciiLower(host);
    if (lower == "http" || lower == "https") {
      return Error("need just a hostname and optional port number, not a full URL");
    }
    return normalized_port.error();
  }
  if (host.empty()) return Error("empty string is not a valid hostname");
  if (host.size() > kMaxHostnameInput) return Error(std::string(kTooLong));

  std::string_view labels = host;
  if (labels.back() == '.') labels.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = labels.find('.', start);
    const std::string_view label =
        labels.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return Error("hostname contains empty label (two consecutive periods)");
    // Punycode is refused in any letter case: service host names are given in Unicode.
    if (label.size() >= 4 && AsciiLower(label.substr(0, 4)) == "xn--") {
      return Error("hostname label " + unicode::Quote(label) +
                   " specified in punycode format; service hostnames must be given in unicode");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }

  auto ascii = NameToAscii(host);
  if (!ascii.ok()) return ascii.error();
  std::string_view name = ascii.value();
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.size() > kMaxHostnameLength) return Error(std::string(kTooLong));
  return Hostname(ascii.value() + normalized_port.value());
}

std::string Hostname::ForDisplay() const {
  if (text_.empty()) return std::string();
  const std::size_t colon = text_.find(':');
  const std::string_view host = std::string_view(text_).substr(0, colon);
  const std::string_view port =
      colon == std::string::npos ? std::string_view() : std::string_view(text_).substr(colon);
  auto unicode = NameToUnicode(host);
  if (!unicode.ok()) {
    errors::Fatal("ForDisplay called on invalid Hostname: " + unicode.error().Message());
  }
  return unicode.value() + std::string(port);
}

}  // namespace ovpolicy::svchost
