#include "policy/runtime/expression_refs.h"

#include <memory>
#include <typeinfo>
#include <utility>

#include "errors/fatal.h"
#include "policy/lang/constant_expression.h"

namespace ovpolicy::policy::runtime {

ReferenceKey ReferenceKey::Of(const addrs::Referenceable& ref) {
  // The five kinds are final classes: comparing the dynamic type answers at once where a cast
  // would search the hierarchy.
  const std::type_info& type = typeid(ref);
  if (type == typeid(addrs::Input)) {
    return {ReferenceKind::Input, static_cast<const addrs::Input&>(ref).Name};
  }
  if (type == typeid(addrs::Local)) {
    return {ReferenceKind::Local, static_cast<const addrs::Local&>(ref).Name};
  }
  if (type == typeid(addrs::Attrs)) {
    return {ReferenceKind::Attrs, static_cast<const addrs::Attrs&>(ref).Name};
  }
  if (type == typeid(addrs::Meta)) {
    return {ReferenceKind::Meta, static_cast<const addrs::Meta&>(ref).Name};
  }
  if (type == typeid(addrs::PriorAttrs)) {
    return {ReferenceKind::PriorAttrs, static_cast<const addrs::PriorAttrs&>(ref).Name};
  }
  errors::Fatal("unrecognized reference type");
}

ExpressionRefs::ExpressionRefs(vyr::ExpressionPtr expr)
    : expr_(std::move(expr)), variables_(expr_->Variables()) {
  parsed_.reserve(variables_.size());
  for (const vyr::Traversal& t : variables_) {
    addrs::ParseReferenceResult r = addrs::ParseReference(t);
    ParsedVariable v;
    if (r.Reference) v.Key = ReferenceKey::Of(*r.Reference->Referenceable);
    v.Reference = std::move(r.Reference);
    v.Diags = std::move(r.Diags);
    parsed_.push_back(std::move(v));
  }
  constant_ = variables_.empty() && lang::IsConstantExpression(*expr_);
}

ExpressionRefs::~ExpressionRefs() { delete constantValue_.load(std::memory_order_acquire); }

const value::TypedValue* ExpressionRefs::ConstantValue() const {
  return constantValue_.load(std::memory_order_acquire);
}

void ExpressionRefs::KeepConstantValue(value::TypedValue v) const {
  if (!constant_ || constantValue_.load(std::memory_order_acquire) != nullptr) return;
  auto kept = std::make_unique<const value::TypedValue>(std::move(v));
  const value::TypedValue* none = nullptr;
  // The first keeper publishes its value; a later one (or one that lost the race) drops its own.
  if (constantValue_.compare_exchange_strong(none, kept.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    static_cast<void>(kept.release());
  }
}

addrs::ReferencesResult ExpressionRefs::References(bool (*filter)(const addrs::Reference&)) const {
  addrs::ReferencesResult out;
  for (const ParsedVariable& v : parsed_) {
    if (!v.Diags.empty()) out.Diags.Extend(v.Diags.Clone());
    if (!v.Reference) continue;
    if (filter != nullptr && !filter(*v.Reference)) continue;
    out.References.push_back(*v.Reference);
  }
  return out;
}

ExpressionRefsPtr RefsOf(const vyr::ExpressionPtr& expr) {
  return expr ? std::make_shared<const ExpressionRefs>(expr) : nullptr;
}

}  // namespace ovpolicy::policy::runtime
