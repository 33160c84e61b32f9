#include "policy/runtime/addrs/referenceable.h"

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
  return AbsoluteInput{file, *this};
}

std::string Local::String() const { return Dotted("local", Name); }

AbsoluteLocal Local::Absolute(const framework::File& file, const ResourcePolicy* policy) const {
  AbsoluteLocal out{*this, file, std::nullopt, std::nullopt, std::nullopt};
  if (policy != nullptr) out.ResourcePolicy = *policy;
  return out;
}

AbsoluteLocal Local::AbsoluteForProvider(const framework::File& file,
                                         const ProviderPolicy& policy) const {
  return AbsoluteLocal{*this, file, std::nullopt, policy, std::nullopt};
}

AbsoluteLocal Local::AbsoluteForModule(const framework::File& file,
                                       const ModulePolicy& policy) const {
  return AbsoluteLocal{*this, file, std::nullopt, std::nullopt, policy};
}

std::string Meta::String() const { return Dotted("meta", Name); }

std::string PriorAttrs::String() const { return Dotted("prior_attrs", Name); }

std::string AbsoluteInput::String() const { return Keyed(File.PolicySetDirPath, Input.String()); }

std::string AbsoluteLocal::String() const {
  if (ResourcePolicy.has_value()) {
    return Keyed(Keyed(File.Path, ResourcePolicy->String()), Local.String());
  }
  if (ProviderPolicy.has_value()) {
    return Keyed(Keyed(File.Path, ProviderPolicy->String()), Local.String());
  }
  if (ModulePolicy.has_value()) {
    return Keyed(Keyed(File.Path, ModulePolicy->String()), Local.String());
  }
  return Keyed(File.PolicySetDirPath, Local.String());
}

}  // namespace ovpolicy::policy::runtime::addrs
