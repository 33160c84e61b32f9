#include "policy/diagnostics/extras.h"

#include <typeinfo>

namespace ovpolicy::policy::diagnostics {
namespace {

// `extra`, whose exact type is `T`, as a `T`: its most derived address is the `T`, found
// without the search of the class graph that a cast from the virtual base makes.
template <class T>
const T* Whole(const vyr::ExtraValue& extra) {
  return static_cast<const T*>(dynamic_cast<const void*>(&extra));
}

}  // namespace

const Result* AsResult(const vyr::ExtraValue& extra) {
  return typeid(extra) == typeid(Result) ? Whole<Result>(extra) : nullptr;
}

const Unwrapper* AsUnwrapper(const vyr::ExtraValue& extra) {
  const std::type_info& type = typeid(extra);
  if (type == typeid(Result)) return Whole<Result>(extra);
  if (type == typeid(PolicySetMeta)) return Whole<PolicySetMeta>(extra);
  if (type == typeid(Attribute)) return Whole<Attribute>(extra);
  return dynamic_cast<const Unwrapper*>(&extra);
}

vyr::Diagnostic& AddExtra(vyr::Diagnostic& diag, std::shared_ptr<Wrapper> extra) {
  if (diag.Extra != nullptr) extra->Wrap(diag.Extra);
  diag.Extra = std::move(extra);
  return diag;
}

std::optional<value::ValuePath> GetAttribute(const vyr::Diagnostic& diag) {
  if (auto attr = vyr::DiagnosticExtra<Attribute>(diag)) return attr->Path;
  return std::nullopt;
}

bool HasEvaluateResult(const vyr::Diagnostic& diag) {
  return vyr::DiagnosticExtra<Result>(diag) != nullptr;
}

types::EvaluateResult EvaluateResultSingle(const vyr::Diagnostic& diag) {
  if (auto result = vyr::DiagnosticExtra<Result>(diag)) return result->EvaluateResult;
  return types::EvaluateResult::Deny;
}

std::optional<types::EvaluateResult> EvaluateResultOf(const vyr::Diagnostic& diag) {
  // This package's extras hold the rest of the chain; another package's wrapper hands out the
  // extra it wraps, which `held` keeps while it is read.
  vyr::ExtraPtr held;
  for (const vyr::ExtraValue* cur = diag.Extra.get(); cur != nullptr;) {
    if (const Result* result = AsResult(*cur)) return result->EvaluateResult;
    if (const Unwrapper* ours = AsUnwrapper(*cur)) {
      cur = ours->Next.get();
      continue;
    }
    const auto* other = dynamic_cast<const vyr::DiagnosticExtraUnwrapper*>(cur);
    if (other == nullptr) return std::nullopt;
    held = other->UnwrapDiagnosticExtra();
    cur = held.get();
  }
  return std::nullopt;
}

}  // namespace ovpolicy::policy::diagnostics
