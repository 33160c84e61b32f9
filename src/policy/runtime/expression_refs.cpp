#include "policy/runtime/expression_refs.h"

#include <utility>

#include "errors/fatal.h"
#include "policy/lang/constant_expression.h"

namespace ovpolicy::policy::runtime {

ReferenceKey ReferenceKey::Of(const addrs::Referenceable& ref) {
  if (const auto* r = dynamic_cast<const addrs::Input*>(&ref))
    return {ReferenceKind::Input, r->Name};
  if (const auto* r = dynamic_cast<const addrs::Local*>(&ref))
    return {ReferenceKind::Local, r->Name};
  if (const auto* r = dynamic_cast<const addrs::Attrs*>(&ref))
    return {ReferenceKind::Attrs, r->Name};
  if (const auto* r = dynamic_cast<const addrs::Meta*>(&ref)) return {ReferenceKind::Meta, r->Name};
  if (const auto* r = dynamic_cast<const addrs::PriorAttrs*>(&ref)) {
    return {ReferenceKind::PriorAttrs, r->Name};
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

const value::TypedValue* ExpressionRefs::ConstantValue() const {
  return hasConstant_.load(std::memory_order_acquire) ? &constantValue_ : nullptr;
}

void ExpressionRefs::KeepConstantValue(value::TypedValue v) const {
  if (!constant_) return;
  sync::MutexLock lock(constantMu_);
  if (hasConstant_.load(std::memory_order_relaxed)) return;
  constantValue_ = std::move(v);
  hasConstant_.store(true, std::memory_order_release);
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
