// The JSON rows: jsonencode and jsondecode over the value library's JSON of values.

#include <string>
#include <string_view>
#include <utility>

#include "stdlib/build.h"
#include "stdlib/decode_row.h"
#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "stdlib/stdlib.h"
#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "value/function.h"
#include "value/json.h"
#include "value/refine.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallInfo;

// The text every JSON encoding of a value of type `t` begins with, or none.
std::string_view JsonPrefix(const ValueType& t) {
  if (t == ValueType::String()) return "\"";
  if (t.IsMap() || t.IsObject()) return "{";
  if (t.IsList() || t.IsSet() || t.IsTuple()) return "[";
  return "";
}

CallResult Encode(Args args, const ValueType&, const CallInfo&) {
  const TypedValue& v = args[0];
  if (!v.IsWhollyKnown()) {
    value::RefinementBuilder b = value::UnknownVal(ValueType::String()).Refine();
    b.NotNull();
    const std::string_view prefix = JsonPrefix(v.Type());
    if (!prefix.empty() && v.Range().DefinitelyNotNull()) b.StringPrefixFull(prefix);
    return Built(b.Build());
  }
  auto text = value::ValueToJson(v);
  if (!text) return CallError::Plain(text.error().Message());
  return value::StringVal(*text);
}

// The type of the document an unknown text will hold, from the first character it is known to
// start with.
TypeResult UnknownDocumentType(const TypedValue& text) {
  // The prefix is a view into the range, which must outlive it.
  const value::ValueRange range = text.Range();
  std::string_view known = range.StringPrefix();
  while (!known.empty() &&
         (known[0] == ' ' || known[0] == '\t' || known[0] == '\n' || known[0] == '\r')) {
    known.remove_prefix(1);
  }
  if (known.empty()) return ValueType::Dynamic();
  const char c = known[0];
  if (c == '"') return ValueType::String();
  if ((c >= '0' && c <= '9') || c == '-' || c == '.') return ValueType::Number();
  if (c == 't' || c == 'f') return ValueType::Bool();
  if (c == '{' || c == '[' || c == 'n') return ValueType::Dynamic();
  const std::size_t n = unicode::DecodeAt(known, 0).Length;
  return CallError::Arg(0, "a JSON document cannot begin with the character " +
                               unicode::Quote(known.substr(0, n == 0 ? 1 : n)));
}

value::Expected<TypedValue, CallError> Decode(const TypedValue& text, const CallInfo& info) {
  auto v = value::ValueFromJsonImplied(text.AsString());
  if (!v) return ReaderFailure(info, "", v.error().Message());
  return std::move(v).value();
}

FunctionPtr MakeEncode() {
  value::FunctionSpec spec;
  spec.Params = {Param("val", ValueType::Dynamic(), kNull | kUnknown | kDynamic)};
  spec.ReturnType = value::StaticReturnType(ValueType::String());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = Encode;
  return MakeRow(std::move(spec));
}

}  // namespace

void AddJsonFunctions(FunctionMap& m) {
  m["core::jsonencode"] = MakeEncode();
  m["core::jsondecode"] =
      MakeDecodeRow(Param("str", ValueType::String()), Decode, UnknownDocumentType, false);
}

}  // namespace ovpolicy::stdlib
