// What a policy expression may refer to: inputs, locals, the target's attributes, its prior
// attributes and its metadata.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/framework/file.h"

// Thread-safety: immutable values; safe to share.
namespace ovpolicy::policy::runtime::addrs {

struct AbsoluteInput;
struct AbsoluteLocal;

/// The kind of a referenceable: one per final class below.
enum class ReferenceableKind : unsigned char { Attrs, Input, Local, Meta, PriorAttrs };

/// The value behind a reference in a policy expression.
class Referenceable {
 public:
  /// The name of the attribute, input, local or metadata item.
  std::string Name;

  virtual ~Referenceable() = default;
  /// Marks the type as referenceable; has no effect.
  virtual void ReferenceableMarker() const = 0;
  /// The text form, such as "input.region".
  virtual std::string String() const = 0;
  /// The kind, which names the final class.
  ReferenceableKind Kind() const { return kind_; }

 protected:
  /// A referenceable of `kind` named `name`.
  Referenceable(ReferenceableKind kind, std::string name) : Name(std::move(name)), kind_(kind) {}
  Referenceable(const Referenceable&) = default;
  Referenceable(Referenceable&&) = default;
  Referenceable& operator=(const Referenceable&) = default;
  Referenceable& operator=(Referenceable&&) = default;

 private:
  ReferenceableKind kind_;
};

/// An attribute of the target: `attrs.NAME` or `attrs["NAME"]`.
class Attrs final : public Referenceable {
 public:
  /// An address of `name`.
  explicit Attrs(std::string name) : Referenceable(ReferenceableKind::Attrs, std::move(name)) {}
  /// Has no effect.
  void ReferenceableMarker() const override {}
  /// "attrs.NAME".
  std::string String() const override;
};

/// A declared input: `input.NAME`.
class Input final : public Referenceable {
 public:
  /// An address of `name`.
  explicit Input(std::string name) : Referenceable(ReferenceableKind::Input, std::move(name)) {}
  /// Has no effect.
  void ReferenceableMarker() const override {}
  /// "input.NAME".
  std::string String() const override;
  /// The input in the policy set of `file`.
  AbsoluteInput Absolute(const framework::File& file) const;
};

/// A local value: `local.NAME`.
class Local final : public Referenceable {
 public:
  /// An address of `name`.
  explicit Local(std::string name) : Referenceable(ReferenceableKind::Local, std::move(name)) {}
  /// Has no effect.
  void ReferenceableMarker() const override {}
  /// "local.NAME".
  std::string String() const override;
  /// The local of resource policy `policy` in `file`, or, with no policy, the set-level local
  /// of the policy set of `file`; the file and policy records are shared, not copied.
  AbsoluteLocal Absolute(std::shared_ptr<const framework::File> file,
                         std::shared_ptr<const ResourcePolicy> policy) const;
  /// The local of provider policy `policy` in `file`.
  AbsoluteLocal AbsoluteForProvider(std::shared_ptr<const framework::File> file,
                                    std::shared_ptr<const ProviderPolicy> policy) const;
  /// The local of module policy `policy` in `file`.
  AbsoluteLocal AbsoluteForModule(std::shared_ptr<const framework::File> file,
                                  std::shared_ptr<const ModulePolicy> policy) const;
  /// The text of `AbsoluteLocal::String` for this local in `file`, in the policy whose text is
  /// `policy` ("resource_policy.TYPE.NAME"), or set-level when `policy` is empty; made without
  /// an address record.
  std::string AbsoluteString(const framework::File& file, std::string_view policy) const;
};

/// An item of the target's metadata: `meta.NAME`.
class Meta final : public Referenceable {
 public:
  /// An address of `name`.
  explicit Meta(std::string name) : Referenceable(ReferenceableKind::Meta, std::move(name)) {}
  /// Has no effect.
  void ReferenceableMarker() const override {}
  /// "meta.NAME".
  std::string String() const override;
};

/// An attribute of the target's prior state: `prior_attrs.NAME` or `prior_attrs["NAME"]`.
class PriorAttrs final : public Referenceable {
 public:
  /// An address of `name`.
  explicit PriorAttrs(std::string name)
      : Referenceable(ReferenceableKind::PriorAttrs, std::move(name)) {}
  /// Has no effect.
  void ReferenceableMarker() const override {}
  /// "prior_attrs.NAME".
  std::string String() const override;
};

/// An input of a policy set; the same node for every file of the set.
struct AbsoluteInput {
  framework::File File;
  addrs::Input Input;

  /// "SETDIR:input.NAME".
  std::string String() const;
};

/// A local in its scope: a resource, provider or module policy of a file (at most one of the
/// three is set), or, with none set, the whole policy set. The file and policy records are
/// shared by the locals of one block, so a file of many locals holds them once.
struct AbsoluteLocal {
  addrs::Local Local;
  std::shared_ptr<const framework::File> File;  // never null
  std::shared_ptr<const addrs::ResourcePolicy> ResourcePolicy;
  std::shared_ptr<const addrs::ProviderPolicy> ProviderPolicy;
  std::shared_ptr<const addrs::ModulePolicy> ModulePolicy;

  /// "PATH:POLICY:local.NAME" for a policy-scoped local, else "SETDIR:local.NAME".
  std::string String() const;
};

}  // namespace ovpolicy::policy::runtime::addrs
