/*
 * Builds a one-parameter row from two closures that share `decode`. The return-type rule decodes a
 * known argument, reports any failure, and leaves the value in the call info; the implementation
 * returns that value, or decodes afresh when none was kept.
 */
#include "stdlib/decode_row.h"

#include <utility>

namespace ovpolicy::stdlib {

FunctionPtr MakeDecodeRow(value::Parameter param, DecodeFn decode, UnknownTypeFn unknownType,
                          bool notNull) {
  value::FunctionSpec spec;
  spec.Params = {std::move(param)};
  spec.ReturnType = [decode, unknownType](Args args, const value::CallInfo& info) -> TypeResult {
    if (!args[0].IsKnown()) return unknownType(args[0]);
    CallResult v = decode(args[0], info);
    if (!v) return v.error();
    // Copied before the next line moves the value away.
    value::ValueType t = v->Type();
    info.KeepResult(std::move(v).value());  // read once: the implementation takes it
    return t;
  };
  if (notNull) spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [decode](Args args, const value::ValueType&,
                       const value::CallInfo& info) -> CallResult {
    if (info.KeptResult()) return *info.KeptResult();
    return decode(args[0], info);
  };
  return MakeRow(std::move(spec));
}

}  // namespace ovpolicy::stdlib
