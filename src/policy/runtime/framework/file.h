// One policy file as the command layer hands it to the engine.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "policy/types/enforcement_level.h"
#include "vyr/body.h"

// Thread-safety: plain values.
namespace ovpolicy::policy::runtime::framework {

/// One policy file, compared by value (all six fields) and usable as a map key.
struct File {
  /// The file's path as the command layer gives it.
  std::string Path;
  /// The file's name.
  std::string Name;
  /// The parsed file; shared, not owned (compared by identity).
  std::shared_ptr<const vyr::File> Content;
  /// The enforcement level that applies to the file's policies, when one is set.
  std::optional<types::EnforcementLevel> EnforcementLevel;
  /// The name of the file's policy set, possibly empty.
  std::string PolicySetName;
  /// The directory of the file's policy set.
  std::string PolicySetDirPath;

  /// Returns `Path`.
  const std::string& String() const { return Path; }
  /// Returns `PolicySetName`.
  const std::string& GetPolicySetName() const { return PolicySetName; }

  /// Equality of all six fields.
  bool operator==(const File&) const = default;
  /// An order over all six fields, in field order, for ordered maps.
  std::strong_ordering operator<=>(const File&) const = default;
};

/// A hash over all six fields, for unordered maps keyed by `File`.
struct FileHash {
  /// The hash of `f`.
  std::size_t operator()(const File& f) const;
};

}  // namespace ovpolicy::policy::runtime::framework

template <>
struct std::hash<ovpolicy::policy::runtime::framework::File>
    : ovpolicy::policy::runtime::framework::FileHash {};
