// Policy addresses: the resource, provider and module policy blocks, alone and in their file.
#pragma once

#include <string>

#include "policy/runtime/framework/file.h"

// Thread-safety: immutable values; safe to share.
namespace ovpolicy::policy::runtime::addrs {

struct AbsoluteResourcePolicy;
struct AbsoluteProviderPolicy;
struct AbsoluteModulePolicy;

/// A `resource_policy` block by its two labels.
struct ResourcePolicy {
  std::string Type;
  std::string Name;

  /// "resource_policy.TYPE.NAME".
  std::string String() const;
  /// The address paired with `file`.
  AbsoluteResourcePolicy Absolute(const framework::File& file) const;
  /// Field-wise equality.
  bool operator==(const ResourcePolicy&) const = default;
};

/// A `provider_policy` block by its two labels.
struct ProviderPolicy {
  std::string Type;
  std::string Name;

  /// "provider_policy.TYPE.NAME".
  std::string String() const;
  /// The address paired with `file`.
  AbsoluteProviderPolicy Absolute(const framework::File& file) const;
  /// Field-wise equality.
  bool operator==(const ProviderPolicy&) const = default;
};

/// A `module_policy` block by its module source label and its name label.
struct ModulePolicy {
  std::string Source;
  std::string Name;

  /// "module_policy.SOURCE.NAME"; a source holding dots or slashes is not escaped.
  std::string String() const;
  /// The address paired with `file`.
  AbsoluteModulePolicy Absolute(const framework::File& file) const;
  /// Field-wise equality.
  bool operator==(const ModulePolicy&) const = default;
};

/// A resource policy in its file; its text is the graph key of the policy's node.
struct AbsoluteResourcePolicy {
  framework::File File;
  addrs::ResourcePolicy ResourcePolicy;

  /// "PATH:resource_policy.TYPE.NAME".
  std::string String() const;
  /// Field-wise equality.
  bool operator==(const AbsoluteResourcePolicy&) const = default;
};

/// A provider policy in its file.
struct AbsoluteProviderPolicy {
  framework::File File;
  addrs::ProviderPolicy ProviderPolicy;

  /// "PATH:provider_policy.TYPE.NAME".
  std::string String() const;
  /// Field-wise equality.
  bool operator==(const AbsoluteProviderPolicy&) const = default;
};

/// A module policy in its file.
struct AbsoluteModulePolicy {
  framework::File File;
  addrs::ModulePolicy ModulePolicy;

  /// "PATH:module_policy.SOURCE.NAME".
  std::string String() const;
  /// Field-wise equality.
  bool operator==(const AbsoluteModulePolicy&) const = default;
};

}  // namespace ovpolicy::policy::runtime::addrs
