/*
 * Gives referenceable names their text forms and places inputs and locals in a scope. Absolute
 * text starts with the policy set's directory or, for a local inside a policy, with the file's
 * path and the policy's text. AbsoluteLocal picks whichever policy it holds and leaves the
 * formatting to Local::AbsoluteString, so both routes give the same text.
 */
#include "policy/runtime/addrs/referenceable.h"

#include <utility>

namespace ovpolicy::policy::runtime::addrs {
namespace {

std::string Dotted(std::string_view root, const std::string& name) {
  std::string out(root);
  out += '.';
  out += name;
  return out;
}

std::string Keyed(const std::string& prefix, const std::string& address) {
  std::string out = prefix;
  out += ':';
  out += address;
  return out;
}

}  // namespace

std::string Attrs::String() const { return Dotted("attrs", Name); }

std::string Input::String() const { return Dotted("input", Name); }

AbsoluteInput Input::Absolute(const framework::File& file) const {
  // The file record is copied whole, since AbsoluteInput holds it by value.
  return AbsoluteInput{file, *this};
}

std::string Local::String() const { return Dotted("local", Name); }

AbsoluteLocal Local::Absolute(std::shared_ptr<const framework::File> file,
                              std::shared_ptr<const ResourcePolicy> policy) const {
  // The initializers follow the field order: local, file, then resource, provider and module
  // policy. A null policy here leaves all three empty, which makes the local set-level.
  return AbsoluteLocal{*this, std::move(file), std::move(policy), nullptr, nullptr};
}

AbsoluteLocal Local::AbsoluteForProvider(std::shared_ptr<const framework::File> file,
                                         std::shared_ptr<const ProviderPolicy> policy) const {
  return AbsoluteLocal{*this, std::move(file), nullptr, std::move(policy), nullptr};
}

AbsoluteLocal Local::AbsoluteForModule(std::shared_ptr<const framework::File> file,
                                       std::shared_ptr<const ModulePolicy> policy) const {
  return AbsoluteLocal{*this, std::move(file), nullptr, nullptr, std::move(policy)};
}

std::string Local::AbsoluteString(const framework::File& file, std::string_view policy) const {
  // An empty policy selects the set's directory: "p" and Name "n" give "p:local.n". With path
  // "p/f" and policy "resource_policy.vm.size" the text is "p/f:resource_policy.vm.size:local.n".
  const std::string& prefix = policy.empty() ? file.PolicySetDirPath : file.Path;
  std::string out;
  // The 8 covers two colons and the six characters of "local."; a set-level local uses one less.
  out.reserve(prefix.size() + policy.size() + Name.size() + 8);
  out += prefix;
  out += ':';
  if (!policy.empty()) {
    out += policy;
    out += ':';
  }
  out += "local.";
  out += Name;
  return out;
}

std::string Meta::String() const { return Dotted("meta", Name); }

std::string PriorAttrs::String() const { return Dotted("prior_attrs", Name); }

std::string AbsoluteInput::String() const { return Keyed(File.PolicySetDirPath, Input.String()); }

std::string AbsoluteLocal::String() const {
  // The policy's temporary text lives until the call returns, so the view of it stays valid.
  if (ResourcePolicy != nullptr) return Local.AbsoluteString(*File, ResourcePolicy->String());
  if (ProviderPolicy != nullptr) return Local.AbsoluteString(*File, ProviderPolicy->String());
  if (ModulePolicy != nullptr) return Local.AbsoluteString(*File, ModulePolicy->String());
  return Local.AbsoluteString(*File, {});
}

}  // namespace ovpolicy::policy::runtime::addrs
