// Policy addresses: the resource, provider and module policy blocks, alone and in their file.
#pragma once

#include <memory>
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
  /// The address paired with `file`, which it shares.
  AbsoluteResourcePolicy Absolute(std::shared_ptr<const framework::File> file) const;
  /// The address paired with a copy of `file` of its own.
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
  /// The address paired with `file`, which it shares.
  AbsoluteProviderPolicy Absolute(std::shared_ptr<const framework::File> file) const;
  /// The address paired with a copy of `file` of its own.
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
  /// The address paired with `file`, which it shares.
  AbsoluteModulePolicy Absolute(std::shared_ptr<const framework::File> file) const;
  /// The address paired with a copy of `file` of its own.
  AbsoluteModulePolicy Absolute(const framework::File& file) const;
  /// Field-wise equality.
  bool operator==(const ModulePolicy&) const = default;
};

/// A resource policy in its file; its text is the graph key of the policy's node.
struct AbsoluteResourcePolicy {
  /// The file's record, shared with the other policies and the locals of the file (never null).
  std::shared_ptr<const framework::File> File;
  addrs::ResourcePolicy ResourcePolicy;

  /// "PATH:resource_policy.TYPE.NAME".
  std::string String() const;
  /// Equality of the file records and of the labels.
  bool operator==(const AbsoluteResourcePolicy& other) const;
};

/// A provider policy in its file.
struct AbsoluteProviderPolicy {
  /// The file's record, shared with the other policies and the locals of the file (never null).
  std::shared_ptr<const framework::File> File;
  addrs::ProviderPolicy ProviderPolicy;

  /// "PATH:provider_policy.TYPE.NAME".
  std::string String() const;
  /// Equality of the file records and of the labels.
  bool operator==(const AbsoluteProviderPolicy& other) const;
};

/// A module policy in its file.
struct AbsoluteModulePolicy {
  /// The file's record, shared with the other policies and the locals of the file (never null).
  std::shared_ptr<const framework::File> File;
  addrs::ModulePolicy ModulePolicy;

  /// "PATH:module_policy.SOURCE.NAME".
  std::string String() const;
  /// Equality of the file records and of the labels.
  bool operator==(const AbsoluteModulePolicy& other) const;
};

}  // namespace ovpolicy::policy::runtime::addrs
