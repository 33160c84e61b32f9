/*
 * Adapts the value library's constructors to what a row returns: a built value, or its error as a
 * plain call error. The list, set and map builders test for emptiness first, because with no
 * elements the type has to come from the caller. TupleOrList and MapOrObject choose the shape from
 * the declared return type.
 */
#include "stdlib/build.h"
#include "value/value.h"

#include <utility>

namespace ovpolicy::stdlib {

CallResult Built(value::Expected<value::TypedValue> v) {
  if (!v) return value::CallError::Plain(v.error().Message());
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

CallResult TupleOrList(std::vector<value::TypedValue> elems, const value::ValueType& ret) {
  if (ret.IsTuple()) return Built(value::TupleVal(std::move(elems)));
  // Reached only for a non-tuple `ret`, so the element type is asked of a type that has one.
  return ListOrEmpty(std::move(elems), ret.ElementType());
}

CallResult Marked(CallResult out, const value::MarkSet& marks) {
  if (!out) return out;
  return out->WithMarks(marks);
}

CallResult MapOrObject(std::vector<std::pair<std::string, value::TypedValue>> pairs,
                       const value::ValueType& ret) {
  if (!ret.IsMap()) return Built(value::ObjectVal(std::move(pairs)));
  if (pairs.empty()) return value::MapValEmpty(ret.ElementType());
  return Built(value::MapVal(std::move(pairs)));
}

value::Expected<std::int64_t> WholeNumber(const value::TypedValue& v) {
  // The marks are dropped here; a caller that needs them on its result adds them back, as with
  // Marked.
  return v.Unmark().first.AsNumber().ToInt64();
}

bool IsSequenceType(const value::ValueType& t) { return t.IsList() || t.IsSet() || t.IsTuple(); }

}  // namespace ovpolicy::stdlib
