#include "policy/runtime/addrs/policy.h"

#include "policy/types/policy_type.h"

namespace ovpolicy::policy::runtime::addrs {
namespace {

std::string Join(types::PolicyType kind, const std::string& first, const std::string& second) {
  std::string out = types::String(kind);
  out += '.';
  out += first;
  out += '.';
  out += second;
  return out;
}

std::string InFile(const std::string& path, const std::string& address) {
  std::string out = path;
  out += ':';
  out += address;
  return out;
}

}  // namespace

std::string ResourcePolicy::String() const {
  return Join(types::PolicyType::ResourcePolicy, Type, Name);
}

AbsoluteResourcePolicy ResourcePolicy::Absolute(const framework::File& file) const {
  return AbsoluteResourcePolicy{file, *this};
}

std::string ProviderPolicy::String() const {
  return Join(types::PolicyType::ProviderPolicy, Type, Name);
}

AbsoluteProviderPolicy ProviderPolicy::Absolute(const framework::File& file) const {
  return AbsoluteProviderPolicy{file, *this};
}

std::string ModulePolicy::String() const {
  return Join(types::PolicyType::ModulePolicy, Source, Name);
}

AbsoluteModulePolicy ModulePolicy::Absolute(const framework::File& file) const {
  return AbsoluteModulePolicy{file, *this};
}

std::string AbsoluteResourcePolicy::String() const {
  return InFile(File.Path, ResourcePolicy.String());
}

std::string AbsoluteProviderPolicy::String() const {
  return InFile(File.Path, ProviderPolicy.String());
}

std::string AbsoluteModulePolicy::String() const {
  return InFile(File.Path, ModulePolicy.String());
}

}  // namespace ovpolicy::policy::runtime::addrs
