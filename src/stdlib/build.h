// Small helpers shared by the collection rows for building their results.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/param.h"
#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

// The value library's names the rows use throughout.
using value::CallError;
using value::MarkSet;
using value::TypedValue;
using value::ValueType;

/// `v`, or its error as an error of the call.
CallResult Built(value::Expected<value::TypedValue> v);
/// The list of `elems`, or the empty list of `elem` when there are none.
CallResult ListOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem);
/// The set of `elems`, or the empty set of `elem` when there are none.
CallResult SetOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem);
/// A tuple of `elems` when `ret` is a tuple type, otherwise the list of `ret`'s element type.
CallResult TupleOrList(std::vector<value::TypedValue> elems, const value::ValueType& ret);
/// `out` with `marks` added, or its error.
CallResult Marked(CallResult out, const value::MarkSet& marks);
/// A map of `pairs` when `ret` is a map type (the empty map of its element type for none),
/// otherwise an object; a later repeated name wins.
CallResult MapOrObject(std::vector<std::pair<std::string, value::TypedValue>> pairs,
                       const value::ValueType& ret);
/// A known number argument as int64, or the value library's message.
value::Expected<std::int64_t> WholeNumber(const value::TypedValue& v);
/// True for lists, sets and tuples.
bool IsSequenceType(const value::ValueType& t);

}  // namespace ovpolicy::stdlib
