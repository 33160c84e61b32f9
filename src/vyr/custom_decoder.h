// The hooks through which a capsule type changes how a function argument reaches its parameter,
// and how expressions held in capsules compare. Syntaxes consult them; extensions fill them.
#pragma once

#include <functional>
#include <optional>

#include "value/type.h"
#include "vyr/eval_context.h"
#include "vyr/expression.h"
#include "vyr/value_result.h"

// Thread-safety: the key and lookups are safe from any thread; register comparers at start-up.
namespace ovpolicy::vyr {

/// Turns an argument expression, with the call's context (null: none), into the argument value.
using CustomExpressionDecoderFunc =
    std::function<vyr::ValueResult(const vyr::ExpressionPtr& expr, const vyr::EvalContext* ctx)>;

/// The extension-data key under which a capsule type gives its `CustomExpressionDecoderFunc`
/// (its `ExtensionData` returns a pointer to a decoder that lives as long as the type).
const void* CustomDecoderKey();

/// The custom expression decoder of `t`: the one a capsule type gives under `CustomDecoderKey`,
/// none for every other type.
std::optional<CustomExpressionDecoderFunc> CustomExpressionDecoderForType(
    const value::ValueType& t);

/// Deep structural equality of two expressions of one syntax. A syntax registers one comparer
/// for its expression kinds (before evaluation starts); it returns none for kinds it does not
/// know.
using ExpressionEqualityFunc =
    std::function<std::optional<bool>(const vyr::Expression& a, const vyr::Expression& b)>;

/// Adds a comparer that `ExpressionsEqual` consults; call it only during start-up.
void RegisterExpressionEquality(ExpressionEqualityFunc fn);

/// True when `a` and `b` are the same object, or of the same dynamic kind with equal contents
/// as a registered comparer decides (false when no comparer knows them).
bool ExpressionsEqual(const vyr::Expression& a, const vyr::Expression& b);

}  // namespace ovpolicy::vyr
