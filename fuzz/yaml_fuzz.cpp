// Fuzz target: a YAML text, read by the reader and decoded by `yamldecode`. What reads writes
// back as YAML that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "stdlib/stdlib.h"
#include "stdlib/yaml/reader.h"
#include "stdlib/yaml/writer.h"
#include "value/function.h"
#include "value/value.h"

namespace value = ovpolicy::value;
namespace yaml = ovpolicy::stdlib::yaml;

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = yaml::Read(text);
  if (const auto* v = std::get_if<value::TypedValue>(&read)) {
    auto written = yaml::Write(*v);
    Expect(static_cast<bool>(written));
    auto again = yaml::Read(*written);
    const auto* back = std::get_if<value::TypedValue>(&again);
    Expect(back != nullptr && value::Equals(*back, *v).True());
  }
  static const ovpolicy::stdlib::FunctionMap rows = [] {
    ovpolicy::stdlib::FunctionMap m;
    ovpolicy::stdlib::AddYamlFunctions(m);
    return m;
  }();
  const std::vector<value::TypedValue> args = {value::StringVal(text)};
  (void)rows.at("core::yamldecode")->Call(args);
  return 0;
}
