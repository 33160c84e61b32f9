/*
 * Builds text keys that give diagnostics an identity and an order. DiagKey joins the summary,
 * detail and range; DedupeDiags keeps the first diagnostic of each key, and DiagnosticSortKey puts
 * the position in front so that plain string comparison sorts by file, line and column. Severity
 * is in neither key, so an error and a warning with the same text and range count as one.
 */
#include "validate/diag_keys.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace ovpolicy::validate {

std::string DiagKey(const vyr::Diagnostic& diag) {
  std::string key = diag.Summary;
  key += '\x1f';
  key += diag.Detail;
  key += '\x1f';
  if (diag.Subject) key += diag.Subject->String();
  return key;
}

vyr::Diagnostics DedupeDiags(const vyr::Diagnostics& diags) {
  if (diags.size() < 2) return diags;
  std::set<std::string, std::less<>> seen;
  vyr::Diagnostics out;
  for (const auto& d : diags) {
    if (seen.insert(DiagKey(*d)).second) out.Append(d);
  }
  return out;
}

std::string ZeroPadded(long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%09lld", n);
  return buf;
}

std::string DiagnosticSortKey(const vyr::Diagnostic& diag) {
  if (!diag.Subject) {
    // Strings compare as unsigned bytes and 0xFF never occurs in UTF-8 text, so diagnostics
    // without a subject come after those with a UTF-8 file name.
    std::string key(1, '\xff');
    key += DiagKey(diag);
    return key;
  }
  std::string key = std::string(diag.Subject->Filename.Str());
  // NUL is the lowest byte, so a file name sorts before any longer name that begins with it.
  key += '\0';
  key += ZeroPadded(diag.Subject->Start.Line);
  key += '\0';
  key += ZeroPadded(diag.Subject->Start.Column);
  key += '\0';
  key += DiagKey(diag);
  return key;
}

void SortDiagnostics(vyr::Diagnostics& diags) {
  std::vector<std::pair<std::string, vyr::DiagnosticPtr>> keyed;
  keyed.reserve(diags.size());
  for (const auto& d : diags) keyed.emplace_back(DiagnosticSortKey(*d), d);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  vyr::Diagnostics out;
  for (auto& [key, d] : keyed) out.Append(std::move(d));
  diags = std::move(out);
}

std::string_view ProviderPrefix(std::string_view type) {
  auto i = type.find('_');
  if (i == std::string_view::npos || i == 0) return type;
  return type.substr(0, i);
}

}  // namespace ovpolicy::validate
