// Fuzz target: a native-syntax policy test file decoded into its record, then prepared and fitted
// to a fixed provider schema with a lower and an upper version, as the preflight does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "validate/resolved_schemas.h"
#include "vyr/pos.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

using namespace ovpolicy;

std::shared_ptr<const validate::ResolvedSchemas> FuzzSchemas() {
  using value::ValueType;
  ValueType rule =
      ValueType::Object({{"port", ValueType::Number()}, {"proto", ValueType::String()}});
  ValueType thing =
      ValueType::Object({{"name", ValueType::String()},
                         {"tags", ValueType::Set(ValueType::String())},
                         {"labels", ValueType::Map(ValueType::String())},
                         {"pair", ValueType::Tuple({ValueType::String(), ValueType::Number()})},
                         {"any", ValueType::Dynamic()},
                         {"rules", ValueType::List(rule)}});
  validate::ProviderContribution lower;
  lower.Type = std::string(1, 't');  // assigning the literal trips a false -Wrestrict in g++ 12
  lower.Version = "1.0.0";
  lower.Bound = validate::Bound::Lower;
  lower.Resources["t_thing"] = thing;
  validate::ProviderContribution upper = lower;
  upper.Version = "2.0.0";
  upper.Bound = validate::Bound::Upper;
  upper.Resources["t_other"] = ValueType::Object({{"v", ValueType::Dynamic()}});
  return validate::NewResolvedSchemas({lower, upper});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto schemas = FuzzSchemas();
  std::string_view src(reinterpret_cast<const char*>(data), size);
  auto parsed = vyr::vyrsyntax::ParseConfig(src, "fuzz.policytest.vyr", vyr::kInitialPos);
  if (!parsed.File) return 0;
  test::configs::TestFile file;
  (void)vyr::vyrdecode::DecodeBody(parsed.File->Body, nullptr, file);
  test::TestContext ctx;
  ctx.Schemas = schemas;
  (void)ctx.PreflightTestFile(file);
  return 0;
}
