/*
 * Folds a file's fields one by one into a running hash, so equal files hash alike.
 */
#include "policy/runtime/framework/file.h"

namespace ovpolicy::policy::runtime::framework {

std::size_t FileHash::operator()(const File& f) const {
  std::size_t h = 0;
  auto mix = [&h](std::size_t part) { h ^= part + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(f.Path));
  mix(std::hash<std::string>()(f.Name));
  // Hashes the pointer, because equality compares the content by identity.
  mix(std::hash<const vyr::File*>()(f.Content.get()));
  // Adding 1 keeps level value 0 apart from no level.
  mix(f.EnforcementLevel.has_value() ? static_cast<std::size_t>(*f.EnforcementLevel) + 1 : 0);
  mix(std::hash<std::string>()(f.PolicySetName));
  mix(std::hash<std::string>()(f.PolicySetDirPath));
  return h;
}

}  // namespace ovpolicy::policy::runtime::framework
