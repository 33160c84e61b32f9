// Decoding an expression into a plain C++ value: evaluate, convert to the type the target
// implies, store.
#pragma once

// Thread-safety: safe from any thread; each call writes only the target it is given.

#include <functional>
#include <optional>
#include <string>

#include "value/native.h"
#include "value/path.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"

namespace ovpolicy::vyr::vyrdecode {

/// Stores a converted value into a target; returns the refusal text, or none when stored.
using StoreFunc = std::function<std::optional<std::string>(const value::TypedValue&)>;

/// Evaluates `expr` in `ctx` (null: no variables and no functions), converts the value to
/// `implied` and hands it to `store`. Returns the evaluation's diagnostics followed by at most
/// one "Unsuitable value type" error (conversion failure or refusal by `store`).
vyr::Diagnostics DecodeExpressionAs(const vyr::Expression& expr, const vyr::EvalContext* ctx,
                                    const value::ValueType& implied, const StoreFunc& store);

/// Decodes `expr` into `target`: text, bool, numbers, vectors, text-keyed maps, records that
/// describe their attributes with `Fields()`, `std::optional` of those, or `value::TypedValue`
/// (which takes the value exactly as evaluated). A failed conversion or store leaves `target`
/// as it was and reports "Unsuitable value type".
template <class T>
vyr::Diagnostics DecodeExpression(const vyr::Expression& expr, const vyr::EvalContext* ctx,
                                  T& target) {
  return DecodeExpressionAs(expr, ctx, value::NativeCodec<T>::ImpliedType(),
                            [&target](const value::TypedValue& v) {
                              return value::NativeCodec<T>::StoreAt(v, target, value::ValuePath());
                            });
}

}  // namespace ovpolicy::vyr::vyrdecode
