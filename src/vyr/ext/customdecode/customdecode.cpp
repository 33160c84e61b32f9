/*
 * Builds two capsule types that carry an unevaluated expression as a value, the second with an
 * evaluation context beside it. Each type answers the custom decoder key with a decoder, which
 * wraps the argument expression it is given into a capsule of that same type. A function that
 * receives a closure unwraps it with ExpressionClosureFromVal and evaluates it through Value when
 * it chooses. Types, capsules and decoders are function-local statics, built on first use and then
 * shared by later calls.
 */
#include "vyr/ext/customdecode/customdecode.h"

#include <string>

#include "value/error.h"
#include "value/value.h"

namespace ovpolicy::vyr::ext::customdecode {
namespace {

// A broken precondition of the caller, reported as the rest of the value library does (a
// function implementation's caller turns it into an internal error of the call).
[[noreturn]] void Misuse(const char* message) { throw value::MisuseError(message); }

std::string ExpressionText(const vyr::Expression* e) {
  if (e == nullptr) return "nil";
  return e->Range().String();
}

const CustomExpressionDecoderFunc& ExpressionDecoder() {
  static const CustomExpressionDecoderFunc fn = [](const vyr::ExpressionPtr& expr,
                                                   const vyr::EvalContext*) -> vyr::ValueResult {
    return {ExpressionVal(expr), {}};
  };
  return fn;
}

const CustomExpressionDecoderFunc& ClosureDecoder() {
  static const CustomExpressionDecoderFunc fn =
      [](const vyr::ExpressionPtr& expr, const vyr::EvalContext* ctx) -> vyr::ValueResult {
    auto closure = std::make_shared<ExpressionClosure>();
    closure->Expression = expr;
    // ctx is only a raw pointer, so Share supplies the owning reference that the closure stores.
    // With a null ctx the member stays null, and Value later passes null on.
    if (ctx != nullptr) closure->EvalContext = ctx->Share();
    return {ExpressionClosureVal(std::move(closure)), {}};
  };
  return fn;
}

std::shared_ptr<const value::CapsuleType> MakeExpressionCapsule() {
  value::CapsuleOps ops;
  ops.ValueLiteral = [](const void* p) {
    return "customdecode.ExpressionVal(" + ExpressionText(static_cast<const vyr::Expression*>(p)) +
           ")";
  };
  ops.RawEquals = [](const void* a, const void* b) {
    const auto* ea = static_cast<const vyr::Expression*>(a);
    const auto* eb = static_cast<const vyr::Expression*>(b);
    // Handles null payloads before the dereference below: two nulls are equal, a null and an
    // expression are not.
    if (ea == nullptr || eb == nullptr) return ea == eb;
    return ExpressionsEqual(*ea, *eb);
  };
  ops.ExtensionData = [](const void* key) -> const void* {
    // The key is compared by address. The decoder is a static, so the returned pointer outlives
    // this call.
    return key == vyr::CustomDecoderKey() ? &ExpressionDecoder() : nullptr;
  };
  return value::CapsuleType::Make("expression", "customdecode.ExpressionType", std::move(ops));
}

std::shared_ptr<const value::CapsuleType> MakeClosureCapsule() {
  value::CapsuleOps ops;
  ops.ValueLiteral = [](const void* p) {
    const auto* c = static_cast<const ExpressionClosure*>(p);
    return "customdecode.ExpressionClosureVal(" + ExpressionText(c->Expression.get()) + ")";
  };
  ops.RawEquals = [](const void* a, const void* b) {
    const auto* ca = static_cast<const ExpressionClosure*>(a);
    const auto* cb = static_cast<const ExpressionClosure*>(b);
    // Contexts are compared by identity, so equal expressions captured in two separately built
    // contexts make unequal closures.
    if (ca->EvalContext != cb->EvalContext) return false;
    if (!ca->Expression || !cb->Expression) return ca->Expression == cb->Expression;
    return ExpressionsEqual(*ca->Expression, *cb->Expression);
  };
  ops.ExtensionData = [](const void* key) -> const void* {
    return key == vyr::CustomDecoderKey() ? &ClosureDecoder() : nullptr;
  };
  return value::CapsuleType::Make("expression closure", "customdecode.ExpressionClosureType",
                                  std::move(ops));
}

const std::shared_ptr<const value::CapsuleType>& ExpressionCapsule() {
  static const std::shared_ptr<const value::CapsuleType> c = MakeExpressionCapsule();
  return c;
}

const std::shared_ptr<const value::CapsuleType>& ClosureCapsule() {
  // Making the capsule only stores the hooks. The lambda of ClosureDecoder, which leads back to
  // this function, runs later, so the static is not re-entered during its own initialisation.
  static const std::shared_ptr<const value::CapsuleType> c = MakeClosureCapsule();
  return c;
}

}  // namespace

vyr::ValueResult ExpressionClosure::Value() const {
  // A closure without an expression gives an unknown of the dynamic type and no diagnostics, so a
  // caller that checks only for errors takes it as a success.
  if (!Expression) return {value::DynamicVal(), {}};
  return Expression->Value(EvalContext.get());
}

const value::ValueType& ExpressionType() {
  static const value::ValueType t = value::ValueType::Capsule(ExpressionCapsule());
  return t;
}

const value::ValueType& ExpressionClosureType() {
  static const value::ValueType t = value::ValueType::Capsule(ClosureCapsule());
  return t;
}

value::TypedValue ExpressionVal(vyr::ExpressionPtr expr) {
  std::shared_ptr<const void> payload = std::move(expr);
  return value::CapsuleVal(ExpressionCapsule(), std::move(payload));
}

value::TypedValue ExpressionClosureVal(std::shared_ptr<const ExpressionClosure> closure) {
  // Erasing the type keeps the shared ownership. The hooks and ExpressionClosureFromVal cast the
  // pointer back, so it must be stored as exactly this type.
  std::shared_ptr<const void> payload = std::move(closure);
  return value::CapsuleVal(ClosureCapsule(), std::move(payload));
}

std::shared_ptr<const ExpressionClosure> ExpressionClosureFromVal(const value::TypedValue& v) {
  if (!(v.Type() == ExpressionClosureType())) Misuse("value is not of ExpressionClosureType");
  if (v.IsMarked()) Misuse("ExpressionClosureFromVal of a marked value");
  if (!v.IsKnown() || v.IsNull()) Misuse("ExpressionClosureFromVal of an unknown or null value");
  const auto* c = static_cast<const ExpressionClosure*>(v.EncapsulatedValue());
  // The capsule owns the closure; hand out a reference that shares the value's ownership.
  return std::shared_ptr<const ExpressionClosure>(std::make_shared<value::TypedValue>(v), c);
}

}  // namespace ovpolicy::vyr::ext::customdecode
