#include "stdlib/build.h"

#include <utility>

namespace ovpolicy::stdlib {

CallResult Built(value::Expected<value::TypedValue> v) {
  if (!v) return value::CallError::Plain(v.error().message());
  return std::move(v).value();
}

CallResult ListOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem) {
  if (elems.empty()) return value::ListValEmpty(elem);
  return Built(value::ListVal(std::move(elems)));
}

CallResult SetOrEmpty(std::vector<value::TypedValue> elems, const value::ValueType& elem) {
  if (elems.empty()) return value::SetValEmpty(elem);
  return Built(value::SetVal(std::move(elems)));
}

value::Expected<std::int64_t> WholeNumber(const value::TypedValue& v) {
  return v.Unmark().first.AsNumber().ToInt64();
}

bool IsSequenceType(const value::ValueType& t) { return t.IsList() || t.IsSet() || t.IsTuple(); }

}  // namespace ovpolicy::stdlib
