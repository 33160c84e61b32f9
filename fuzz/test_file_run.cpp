/*
 * Decodes a parsed file's body into a test file record and runs the preflight on it against fixed
 * schemas. The schemas are built on the first call and shared by later ones, while record and
 * context are new for each call. What the decoding and the preflight return is dropped, so a body
 * that decodes with errors still goes through the preflight.
 */
#include "test_file_run.h"

#include <memory>
#include <string>

#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "validate/resolved_schemas.h"
#include "vyr/vyrdecode/decode.h"

namespace ovpolicy::fuzz {
namespace {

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
  // Copied once t_thing is set, so both bounds share it; t_other is then added to the upper one
  // alone, which leaves the two versions one resource apart.
  validate::ProviderContribution upper = lower;
  upper.Version = "2.0.0";
  upper.Bound = validate::Bound::Upper;
  upper.Resources["t_other"] = ValueType::Object({{"v", ValueType::Dynamic()}});
  return validate::NewResolvedSchemas({lower, upper});
}

}  // namespace

void RunTestFile(const vyr::File& file) {
  static const auto schemas = FuzzSchemas();
  if (!file.Body) return;
  test::configs::TestFile record;
  (void)vyr::vyrdecode::DecodeBody(file.Body, nullptr, record);
  test::TestContext ctx;
  ctx.Schemas = schemas;
  (void)ctx.PreflightTestFile(record);
}

}  // namespace ovpolicy::fuzz
