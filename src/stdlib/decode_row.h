// The shape of the rows that decode a text into a value whose type follows from the text: the
// return-type rule reads the text once and hands the value to the implementation.
#pragma once

#include <functional>

#include "stdlib/param.h"
#include "value/function.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

/// Reads a known text argument into its value, or the call's error.
using DecodeFn = std::function<CallResult(const value::TypedValue&, const value::CallInfo&)>;
/// The result type for an unknown text argument.
using UnknownTypeFn = std::function<TypeResult(const value::TypedValue&)>;

/// A row of the one parameter `param` whose result is `decode` of it; an unknown argument gives
/// `unknownType` of it, and `NotNull` adds the not-null refinement.
FunctionPtr MakeDecodeRow(value::Parameter param, DecodeFn decode, UnknownTypeFn unknownType,
                          bool notNull);

}  // namespace ovpolicy::stdlib
