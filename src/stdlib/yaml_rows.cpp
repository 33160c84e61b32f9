// The YAML rows: yamldecode and yamlencode over the YAML reader and writer.

#include <string>
#include <utility>
#include <variant>

#include "stdlib/build.h"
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

CallResult Decode(const TypedValue& src, const CallInfo& info) {
  auto read = yaml::Read(src.AsString());
  if (const auto* err = std::get_if<yaml::ReadError>(&read)) {
    return CallError::Plain(ReaderText(info, yaml::Where(err->mark), yaml::ErrorText(*err)));
  }
  return std::get<TypedValue>(std::move(read));
}

FunctionPtr MakeDecode() {
  value::FunctionSpec spec;
  spec.params = {Param("src", ValueType::String())};
  spec.returnType = [](Args args, const CallInfo& info) -> TypeResult {
    if (!args[0].IsKnown()) return ValueType::Dynamic();
    CallResult v = Decode(args[0], info);
    if (!v) return v.error();
    ValueType t = v->Type();
    info.KeepResult(std::move(v).value());  // read once: the implementation takes it
    return t;
  };
  spec.impl = [](Args args, const ValueType&, const CallInfo& info) -> CallResult {
    if (info.KeptResult()) return *info.KeptResult();
    return Decode(args[0], info);
  };
  return value::Function::Make(std::move(spec));
}

FunctionPtr MakeEncode() {
  value::FunctionSpec spec;
  spec.params = {Param("value", ValueType::Dynamic(), kNull | kDynamic)};
  spec.returnType = value::StaticReturnType(ValueType::String());
  spec.impl = [](Args args, const ValueType&, const CallInfo&) -> CallResult {
    if (!args[0].IsWhollyKnown()) return value::UnknownVal(ValueType::String());
    auto text = yaml::Write(args[0]);
    if (!text) return CallError::Plain(text.error().message());
    return value::StringVal(*text);
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace

void AddYamlFunctions(FunctionMap& m) {
  m["core::yamldecode"] = MakeDecode();
  m["core::yamlencode"] = MakeEncode();
}

}  // namespace ovpolicy::stdlib
