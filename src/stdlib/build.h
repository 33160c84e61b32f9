// Small helpers shared by the collection rows for building their results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stdlib/param.h"
#include "value/value.h"

namespace ovpolicy::stdlib {

/// `v`, or its error as an error of the call.
CallResult Built(value::Expected<value::TypedValue> v);
/// The list of `elems`, or the empty list of `elem` when there are none.
CallResult ListOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem);
/// The set of `elems`, or the empty set of `elem` when there are none.
CallResult SetOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem);
/// A known number argument as int64, or the value library's message.
value::Expected<std::int64_t> WholeNumber(const value::TypedValue& v);
/// True for lists, sets and tuples.
bool IsSequenceType(const value::ValueType& t);

}  // namespace ovpolicy::stdlib
