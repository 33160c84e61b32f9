/*
 * Makes policy addresses of three kinds, turns them into text and compares them. A plain address
 * becomes an absolute one when it is paired with a file record, either shared with the caller or
 * freshly copied. Text is built from the kind's own text and the two labels, with the file's path
 * in front for an absolute address.
 */
#include "policy/runtime/addrs/policy.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "policy/types/policy_type.h"

namespace ovpolicy::policy::runtime::addrs {
namespace {

// `parts` end to end, in one allocation of exactly their size.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out += part;
  return out;
}

// "KIND.FIRST.SECOND".
std::string Join(types::PolicyType kind, const std::string& first, const std::string& second) {
  // The views given to Concat point into this string and the two labels, all of which outlive the
  // call.
  const std::string kindText = types::String(kind);
  return Concat({kindText, ".", first, ".", second});
}

// "PATH:KIND.FIRST.SECOND".
std::string InFile(const std::string& path, types::PolicyType kind, const std::string& first,
                   const std::string& second) {
  const std::string kindText = types::String(kind);
  return Concat({path, ":", kindText, ".", first, ".", second});
}

}  // namespace

std::string ResourcePolicy::String() const {
  // Type "vm" and Name "size" give "resource_policy.vm.size".
  return Join(types::PolicyType::ResourcePolicy, Type, Name);
}

AbsoluteResourcePolicy ResourcePolicy::Absolute(std::shared_ptr<const framework::File> file) const {
  // The labels are copied, so the result does not depend on this address staying alive. The
  // pointer is taken without a null check, yet String and operator== dereference it: callers must
  // pass a real record.
  return AbsoluteResourcePolicy{std::move(file), *this};
}

AbsoluteResourcePolicy ResourcePolicy::Absolute(const framework::File& file) const {
  // Passing a shared_ptr selects the other overload, so this does not call itself. Each call
  // allocates a new record.
  return Absolute(std::make_shared<const framework::File>(file));
}

std::string ProviderPolicy::String() const {
  return Join(types::PolicyType::ProviderPolicy, Type, Name);
}

AbsoluteProviderPolicy ProviderPolicy::Absolute(std::shared_ptr<const framework::File> file) const {
  return AbsoluteProviderPolicy{std::move(file), *this};
}

AbsoluteProviderPolicy ProviderPolicy::Absolute(const framework::File& file) const {
  return Absolute(std::make_shared<const framework::File>(file));
}

std::string ModulePolicy::String() const {
  return Join(types::PolicyType::ModulePolicy, Source, Name);
}

AbsoluteModulePolicy ModulePolicy::Absolute(std::shared_ptr<const framework::File> file) const {
  return AbsoluteModulePolicy{std::move(file), *this};
}

AbsoluteModulePolicy ModulePolicy::Absolute(const framework::File& file) const {
  return Absolute(std::make_shared<const framework::File>(file));
}

std::string AbsoluteResourcePolicy::String() const {
  // Only the path of the file record enters the text.
  return InFile(File->Path, types::PolicyType::ResourcePolicy, ResourcePolicy.Type,
                ResourcePolicy.Name);
}

std::string AbsoluteProviderPolicy::String() const {
  return InFile(File->Path, types::PolicyType::ProviderPolicy, ProviderPolicy.Type,
                ProviderPolicy.Name);
}

std::string AbsoluteModulePolicy::String() const {
  return InFile(File->Path, types::PolicyType::ModulePolicy, ModulePolicy.Source,
                ModulePolicy.Name);
}

bool AbsoluteResourcePolicy::operator==(const AbsoluteResourcePolicy& other) const {
  // Compares the records behind the pointers, not the pointers, so addresses made from separate
  // copies of one file can still be equal.
  return *File == *other.File && ResourcePolicy == other.ResourcePolicy;
}

bool AbsoluteProviderPolicy::operator==(const AbsoluteProviderPolicy& other) const {
  return *File == *other.File && ProviderPolicy == other.ProviderPolicy;
}

bool AbsoluteModulePolicy::operator==(const AbsoluteModulePolicy& other) const {
  // Compares the labels one by one rather than the text: Source "a.b" with Name "c" and Source "a"
  // with Name "b.c" both read "module_policy.a.b.c", yet are unequal.
  return *File == *other.File && ModulePolicy == other.ModulePolicy;
}

}  // namespace ovpolicy::policy::runtime::addrs
