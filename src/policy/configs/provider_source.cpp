/*
 * Compares and keys providers by normalised address, so a bare type and its full form count as one
 * provider. Text that does not parse falls back to itself, so callers always get an answer.
 * Constraint texts are joined without being parsed.
 */
#include "policy/configs/provider_source.h"

#include <algorithm>
#include <cctype>

namespace ovpolicy::policy::configs {
namespace {

// The namespace a bare provider type belongs to.
constexpr std::string_view kDefaultNamespace = "merrowin";

// Empty text counts as blank, since all_of holds over an empty range. The unsigned char parameter
// keeps bytes above 127 from reaching isspace as negative values, which is undefined.
bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

svchost::Result<ovaddr::Provider, ovaddr::ParserError> NormalizeProviderSource(
    std::string_view source) {
  auto parsed = ovaddr::ParseProviderSource(source);
  if (!parsed.ok()) return parsed;
  ovaddr::Provider p = parsed.value();
  if (p.Namespace == ovaddr::kUnknownProviderNamespace) {
    p.Hostname = ovaddr::DefaultProviderRegistryHost();
    p.Namespace = std::string(kDefaultNamespace);
  }
  return p;
}

bool SameProviderSource(std::string_view a, std::string_view b) {
  auto pa = NormalizeProviderSource(a);
  auto pb = NormalizeProviderSource(b);
  if (!pa.ok() || !pb.ok()) return a == b;
  return pa.value() == pb.value();
}

std::string ProviderSourceKey(std::string_view source) {
  auto p = NormalizeProviderSource(source);
  if (!p.ok()) return std::string(source);
  return p.value().String();
}

std::string IntersectVersionConstraints(std::string_view a, std::string_view b) {
  if (Blank(a)) return std::string(b);
  if (!Blank(b)) return std::string(a) + ", " + std::string(b);
  return std::string(a);
}

}  // namespace ovpolicy::policy::configs
