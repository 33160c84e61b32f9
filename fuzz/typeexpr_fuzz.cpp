// Fuzz target: a type constraint (read from the native syntax and from the JSON form), and values
// converted to the type with its defaults applied. The input is `TYPE` or `TYPE NUL VALUE`, VALUE
// a native expression; without one, the values of the shared fuzz context are converted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_context.h"
#include "value/convert.h"
#include "vyr/ext/typeexpr/type_constraint.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace te = ovpolicy::vyr::ext::typeexpr;
namespace vs = ovpolicy::vyr::vyrsyntax;
namespace value = ovpolicy::value;
namespace vyr = ovpolicy::vyr;

namespace {

void ConvertTo(const te::TypeConstraintResult& t, const value::TypedValue& v) {
  auto converted = value::Convert(v, t.Type);
  if (converted.has_value() && t.Defaults) (void)t.Defaults->Apply(converted.value());
  if (t.Defaults) (void)t.Defaults->Apply(v);
}

void Exercise(const te::TypeConstraintResult& t, std::string_view valueSrc, bool haveValue) {
  if (t.Diags.HasErrors()) return;
  if (haveValue) {
    vs::ExpressionResult parsed = vs::ParseExpression(valueSrc, "value.vyr", vyr::kInitialPos);
    if (!parsed.Expr || parsed.Diags.HasErrors()) return;
    vyr::ValueResult v = parsed.Expr->Value(ovpolicy::fuzz::FuzzContext());
    if (!v.Diags.HasErrors()) ConvertTo(t, v.Value);
    return;
  }
  for (const auto& [name, v] : *ovpolicy::fuzz::FuzzContext()->Variables) ConvertTo(t, v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  std::string_view typeSrc = in.substr(0, nul);
  std::string_view valueSrc = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  bool haveValue = nul != std::string_view::npos;

  vs::ExpressionResult native = vs::ParseExpression(typeSrc, "type.vyr", vyr::kInitialPos);
  if (native.Expr) Exercise(te::TypeConstraintWithDefaults(*native.Expr), valueSrc, haveValue);

  vyr::json::ParseResult json =
      vyr::json::ParseFileContent(typeSrc, "type.json", vyr::kInitialPos);
  if (json.Root && !json.Diags.HasErrors()) {
    auto expr = vyr::json::Expression::New(json.Root);
    Exercise(te::TypeConstraintWithDefaults(*expr), valueSrc, haveValue);
  }
  return 0;
}
