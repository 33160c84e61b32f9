// Fuzz target: a duration text, read and added to a timestamp by `timeadd`.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "stdlib/stdlib.h"
#include "stdlib/time/duration.h"
#include "value/function.h"
#include "value/value.h"

namespace value = ovpolicy::value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ovpolicy::stdlib::time::ParseDuration(text);
  static const ovpolicy::stdlib::FunctionMap rows = [] {
    ovpolicy::stdlib::FunctionMap m;
    ovpolicy::stdlib::AddTimeFunctions(m);
    return m;
  }();
  // The fixed timestamp sits at the end of year 9999 in its own offset, while its UTC instant is
  // 9999-12-31T00:00:59. Adding "1s" already carries the local date into year 10000, so even short
  // durations from the input reach the edge of four-digit years.
  const std::vector<value::TypedValue> args = {value::StringVal("9999-12-31T23:59:59+23:59"),
                                               value::StringVal(text)};
  (void)rows.at("core::timeadd")->Call(args);
  return 0;
}
