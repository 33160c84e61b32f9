// Fuzz target: a number text and its base through `parseint` of the policy function table. The
// input's first line is the base, read as a number (a fraction, a huge or a negative one
// included; base 10 when it reads as none), the rest the text; the call is made again with the
// text marked sensitive, so the error takes the hidden form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "policy/lang/functions.h"
#include "trace/context.h"
#include "value/marks.h"
#include "value/value.h"

namespace {

using namespace ovpolicy;

const value::Function& ParseInt() {
  static const vyr::EvalContext::FunctionMap table =
      policy::lang::GetFunctions(trace::Context(), policy::lang::Callbacks());
  return *table.at("core::parseint");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = src.find('\n');
  value::TypedValue base = value::NumberIntVal(10);
  std::string_view text = src;
  if (nl != std::string_view::npos) {
    if (auto n = value::ParseNumberVal(std::string(src.substr(0, nl)))) base = *n;
    text = src.substr(nl + 1);
  }
  static const value::Function& parseint = ParseInt();
  (void)parseint.Call(std::vector<value::TypedValue>{value::StringVal(text), base});
  (void)parseint.Call(
      std::vector<value::TypedValue>{value::StringVal(text).Mark(value::SensitiveMark()), base});
  return 0;
}
