// Fuzz target: a regular expression and a text (the input's first line, then the rest) through
// the pattern functions of the policy function table, `regex`, `regexall` and `regex_match`,
// with the pattern also marked sensitive, so its compile errors take the hidden form.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "policy/lang/functions.h"
#include "trace/context.h"
#include "value/marks.h"
#include "value/value.h"

namespace {

using namespace ovpolicy;

const vyr::EvalContext::FunctionMap& Table() {
  static const vyr::EvalContext::FunctionMap table =
      policy::lang::GetFunctions(trace::Context(), policy::lang::Callbacks());
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = src.find('\n');
  const std::string_view pattern = src.substr(0, nl);
  const std::string_view text = nl == std::string_view::npos ? "" : src.substr(nl + 1);
  static const auto& regex = *Table().at("core::regex");
  static const auto& regexall = *Table().at("core::regexall");
  static const auto& match = *Table().at("core::regex_match");
  for (const value::TypedValue& p :
       {value::StringVal(pattern), value::StringVal(pattern).Mark(value::SensitiveMark())}) {
    const std::vector<value::TypedValue> args{p, value::StringVal(text)};
    (void)regex.Call(args);
    (void)regexall.Call(args);
    const std::vector<value::TypedValue> swapped{value::StringVal(text), p};
    (void)match.Call(swapped);
  }
  return 0;
}
