#include "policy/runtime/parsed_variable.h"

#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "errors/fatal.h"

namespace ovpolicy::policy::runtime {
namespace {

// The kind of `ref`. The five kinds are final classes: comparing the dynamic type answers at
// once where a cast would search the hierarchy.
ReferenceKind KindOf(const addrs::Referenceable& ref) {
  const std::type_info& type = typeid(ref);
  if (type == typeid(addrs::Input)) return ReferenceKind::Input;
  if (type == typeid(addrs::Local)) return ReferenceKind::Local;
  if (type == typeid(addrs::Attrs)) return ReferenceKind::Attrs;
  if (type == typeid(addrs::Meta)) return ReferenceKind::Meta;
  if (type == typeid(addrs::PriorAttrs)) return ReferenceKind::PriorAttrs;
  errors::Fatal("unrecognized reference type");
}

// The name of `ref`, whose kind is `kind`.
const std::string& NameOf(ReferenceKind kind, const addrs::Referenceable& ref) {
  switch (kind) {
    case ReferenceKind::Input: return static_cast<const addrs::Input&>(ref).Name;
    case ReferenceKind::Local: return static_cast<const addrs::Local&>(ref).Name;
    case ReferenceKind::Attrs: return static_cast<const addrs::Attrs&>(ref).Name;
    case ReferenceKind::Meta: return static_cast<const addrs::Meta&>(ref).Name;
    case ReferenceKind::PriorAttrs: return static_cast<const addrs::PriorAttrs&>(ref).Name;
  }
  errors::Fatal("unrecognized reference kind");
}

}  // namespace

ReferenceKey ReferenceKey::Of(const addrs::Referenceable& ref) {
  const ReferenceKind kind = KindOf(ref);
  return {kind, NameOf(kind, ref)};
}

ReferenceKeyView ReferenceKeyView::Of(const addrs::Referenceable& ref) {
  const ReferenceKind kind = KindOf(ref);
  return {kind, NameOf(kind, ref)};
}

std::string_view ParsedVariable::Name() const { return NameOf(kind_, *target_); }

addrs::Reference ParsedVariable::Reference() const {
  return addrs::ReferenceTo(target_, *traversal_);
}

void ParsedVariable::Parse(const vyr::Traversal& t) {
  addrs::ParseTargetResult r = addrs::ParseReferenceTarget(t);
  traversal_ = &t;
  if (r.Target != nullptr) kind_ = KindOf(*r.Target);
  target_ = std::move(r.Target);
  diags_ = std::move(r.Diags);
}

}  // namespace ovpolicy::policy::runtime
