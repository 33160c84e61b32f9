// Fuzz target: a format string of `format` and `formatlist` over a fixed set of arguments of
// every kind (a wide string, a big integer, a fraction, a bool, a null, a tuple, an object).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/value.h"

namespace value = ovpolicy::value;

namespace {

const ovpolicy::stdlib::FunctionMap& Rows() {
  static const ovpolicy::stdlib::FunctionMap m = [] {
    ovpolicy::stdlib::FunctionMap rows;
    ovpolicy::stdlib::AddFormatFunctions(rows);
    return rows;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view format(reinterpret_cast<const char*>(data), size);
  static const std::vector<value::TypedValue> args = [] {
    std::vector<value::TypedValue> a;
    a.push_back(value::StringVal("a\u00e9\U0001F468\u200D\U0001F469x"));
    a.push_back(value::ParseNumberVal("-1180591620717411303424").value());
    a.push_back(value::NumberFloatVal(0.1));
    a.push_back(value::True());
    a.push_back(value::NullVal(value::ValueType::String()));
    a.push_back(value::TupleVal({value::StringVal("<"), value::NumberIntVal(7)}).value());
    a.push_back(value::ObjectVal({{"k", value::NumberIntVal(1)}}).value());
    return a;
  }();
  std::vector<value::TypedValue> call{value::StringVal(format)};
  call.insert(call.end(), args.begin(), args.end());
  (void)Rows().at("core::format")->Call(call);
  // Fewer arguments reach the not-enough and too-many paths.
  (void)Rows().at("core::format")->Call(std::span(call).first(2));
  call[6] = value::ListVal({value::StringVal("x"), value::StringVal("y")}).value();
  (void)Rows().at("core::formatlist")->Call(call);
  return 0;
}
