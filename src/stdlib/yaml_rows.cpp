// The YAML rows: yamldecode and yamlencode over the YAML reader and writer.

#include <string>
#include <utility>
#include <variant>

#include "stdlib/build.h"
#include "stdlib/decode_row.h"
#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "stdlib/stdlib.h"
#include "stdlib/yaml/reader.h"
#include "stdlib/yaml/writer.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallInfo;

// The source text is read in one go into either a value or a ReadError; an error becomes the
// call's failure, carrying the place of its mark and its message.
CallResult Decode(const TypedValue& src, const CallInfo& info) {
  auto read = yaml::Read(src.AsString());
  if (const auto* err = std::get_if<yaml::ReadError>(&read)) {
    return ReaderFailure(info, yaml::Where(err->Mark), yaml::ErrorText(*err));
  }
  return std::get<TypedValue>(std::move(read));
}

FunctionPtr MakeEncode() {
  value::FunctionSpec spec;
  spec.Params = {Param("value", ValueType::Dynamic(), kNull | kDynamic)};
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  spec.Impl = [](Args args, const ValueType&, const CallInfo&) -> CallResult {
    // A value that is unknown at any depth gives an unknown string here, before Write, which would
    // report the same value as an error.
    if (!args[0].IsWhollyKnown()) return value::UnknownVal(ValueType::String());
    auto text = yaml::Write(args[0]);
    // Write can still fail for a known value, such as one that holds a capsule; its message
    // becomes the call's error.
    if (!text) return CallError::Plain(text.error().Message());
    return value::StringVal(*text);
  };
  return MakeRow(std::move(spec));
}

}  // namespace

void AddYamlFunctions(FunctionMap& m) {
  // The type callback ignores its argument and answers dynamic, because the type of the result
  // depends on what the text holds.
  m["core::yamldecode"] = MakeDecodeRow(
      Param("src", ValueType::String()), Decode,
      [](const TypedValue&) -> TypeResult { return ValueType::Dynamic(); }, false);
  m["core::yamlencode"] = MakeEncode();
}

}  // namespace ovpolicy::stdlib
