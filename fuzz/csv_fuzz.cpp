// Fuzz target: a CSV text, read by the reader and decoded by `csvdecode`.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "stdlib/csv/reader.h"
#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/value.h"

namespace value = ovpolicy::value;

// Both results are dropped, so malformed CSV is an ordinary input and only a crash or a sanitizer
// report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ovpolicy::stdlib::csv::ReadAll(text);
  // Built on the first input and reused by later ones, which keeps the cost of table setup out of
  // each run.
  static const ovpolicy::stdlib::FunctionMap rows = [] {
    ovpolicy::stdlib::FunctionMap m;
    ovpolicy::stdlib::AddCsvFunctions(m);
    return m;
  }();
  const std::vector<value::TypedValue> args = {value::StringVal(text)};
  (void)rows.at("core::csvdecode")->Call(args);
  return 0;
}
