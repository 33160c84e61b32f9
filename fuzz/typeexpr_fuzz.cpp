// Fuzz target: a type constraint (read from the native syntax and from the JSON form), and values
// converted to the type with its defaults applied. The input is `TYPE` or `TYPE NUL VALUE`, VALUE
// a native expression and a JSON document; the values converted are the shared fuzz context's
// (without a VALUE) or VALUE's, the input's text as a string, and the null and unknown of the
// type. A conversion's result conforms to the type and converts to itself, defaults applied
// twice give what they gave once, and a pair of types without a conversion has a mismatch
// message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "fuzz_context.h"
#include "unicode/utf8.h"
#include "value/convert.h"
#include "value/json.h"
#include "value_checks.h"
#include "vyr/ext/typeexpr/type_constraint.h"
#include "vyr/json/expression.h"
#include "vyr/json/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace te = ovpolicy::vyr::ext::typeexpr;
namespace vs = ovpolicy::vyr::vyrsyntax;
namespace value = ovpolicy::value;
namespace vyr = ovpolicy::vyr;
using ovpolicy::fuzz::Expect;

namespace {

// The text a failed conversion of `got` to `want` would give, from the types alone.
void ExpectMismatchMessage(const value::ValueType& got, const value::ValueType& want) {
  const std::string message = value::MismatchMessage(got, want);
  constexpr std::string_view kEnd = " required";
  Expect(message.size() > kEnd.size() &&
             message.compare(message.size() - kEnd.size(), kEnd.size(), kEnd) == 0,
         "a mismatch message says what is required");
}

void ConvertTo(const te::TypeConstraintResult& t, const value::TypedValue& v) {
  ovpolicy::fuzz::ExpectValueIdentities(v);
  ExpectMismatchMessage(v.Type(), t.Type);
  auto converted = value::Convert(v, t.Type);
  if (!value::GetConversionUnsafe(v.Type(), t.Type)) {
    Expect(!converted.has_value(), "a value converts only where its type does");
  }
  if (t.Defaults) (void)t.Defaults->Apply(v);
  if (!converted.has_value()) return;

  const value::TypedValue& c = converted.value();
  ovpolicy::fuzz::ExpectValueIdentities(c);
  Expect(c.Type().ConformsTo(t.Type), "a converted value conforms to its type");
  auto again = value::Convert(c, t.Type);
  Expect(again.has_value() && again.value().RawEquals(c), "a converted value converts to itself");
  if (!t.Defaults) return;
  const value::TypedValue applied = t.Defaults->Apply(c);
  ovpolicy::fuzz::ExpectValueIdentities(applied);
  Expect(t.Defaults->Apply(applied).RawEquals(applied), "defaults applied again change nothing");
  Expect(value::Convert(applied, t.Type).has_value(),
         "a value with its defaults still converts to its type");
}

void Exercise(const te::TypeConstraintResult& t, std::string_view in, std::string_view valueSrc,
              bool haveValue) {
  if (t.Diags.HasErrors()) return;
  ConvertTo(t, value::NullVal(t.Type));
  ConvertTo(t, value::UnknownVal(t.Type));
  if (std::string_view text = haveValue ? valueSrc : in; ovpolicy::unicode::IsValidUtf8(text)) {
    ConvertTo(t, value::StringVal(text));
  }
  if (!haveValue) {
    for (const auto& [name, v] : *ovpolicy::fuzz::FuzzContext()->Variables) ConvertTo(t, v);
    return;
  }
  vs::ExpressionResult parsed = vs::ParseExpression(valueSrc, "value.vyr", vyr::kInitialPos);
  if (parsed.Expr && !parsed.Diags.HasErrors()) {
    vyr::ValueResult v = parsed.Expr->Value(ovpolicy::fuzz::FuzzContext());
    if (!v.Diags.HasErrors()) ConvertTo(t, v.Value);
  }
  value::Expected<value::TypedValue> fromJson = value::ValueFromJsonImplied(valueSrc);
  if (fromJson.has_value()) ConvertTo(t, fromJson.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  std::string_view typeSrc = in.substr(0, nul);
  std::string_view valueSrc =
      nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  bool haveValue = nul != std::string_view::npos;

  vs::ExpressionResult native = vs::ParseExpression(typeSrc, "type.vyr", vyr::kInitialPos);
  if (native.Expr) Exercise(te::TypeConstraintWithDefaults(*native.Expr), in, valueSrc, haveValue);

  vyr::json::ParseResult json = vyr::json::ParseFileContent(typeSrc, "type.json", vyr::kInitialPos);
  if (json.Root && !json.Diags.HasErrors()) {
    auto expr = vyr::json::Expression::New(json.Root);
    Exercise(te::TypeConstraintWithDefaults(*expr), in, valueSrc, haveValue);
  }
  return 0;
}
