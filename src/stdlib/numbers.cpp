// The number rows: abs, ceil, floor, log, pow, signum, min, max and parseint.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/param.h"
#include "stdlib/stdlib.h"
#include "unicode/quote.h"
#include "value/function.h"
#include "value/number.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallError;
using value::CallInfo;
using value::Number;
using value::TypedValue;
using value::ValueType;

constexpr std::string_view kNotReal = "the result is not a real number";
constexpr std::string_view kNoNumbers = "must pass at least one number";
constexpr std::string_view kBaseRange = "base must be a whole number between 2 and 62 inclusive";

// Serves the rows with fixed parameters; Extreme builds its own spec because it takes a variable
// number of arguments.
FunctionPtr Make(std::vector<value::Parameter> params, value::ImplRule impl) {
  value::FunctionSpec spec;
  spec.Params = std::move(params);
  spec.ReturnType = value::StaticReturnType(ValueType::Number());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = std::move(impl);
  return MakeRow(std::move(spec));
}

value::Parameter Num(std::string name, std::uint8_t allow = kNone) {
  return Param(std::move(name), ValueType::Number(), allow);
}

// A function of one exact number; `abs` takes marked numbers, the others get them unmarked.
FunctionPtr Unary(std::uint8_t allow, Number (*op)(const Number&)) {
  return Make({Num("num", allow)},
              [op](Args args, const ValueType&, const CallInfo&) -> CallResult {
                // One body serves rows with and without kMarks: whatever marks are found are put
                // back on the result.
                auto [plain, marks] = args[0].Unmark();
                return value::NumberVal(op(plain.AsNumber())).WithMarks(marks);
              });
}

// A function of two numbers computed in double precision; a NaN result is refused before it can
// become a number.
FunctionPtr InDoubles(const char* second, double (*op)(double, double)) {
  return Make({Num("num"), Num(second)},
              [op](Args args, const ValueType&, const CallInfo&) -> CallResult {
                // Both operands are rounded to doubles first, so whole numbers beyond 2^53 may
                // lose their last digits.
                const double r =
                    op(args[0].AsNumber().ToDoubleNearest(), args[1].AsNumber().ToDoubleNearest());
                // Reached by pow(-8, 0.5), or by log(1, 1), which divides 0 by 0.
                if (std::isnan(r)) return CallError::Plain(std::string(kNotReal));
                // Takes the short decimal form, so the double nearest 0.1 becomes 0.1 and not the
                // long exact value of its bits.
                return value::NumberVal(Number::FromDoubleShortest(r));
              });
}

// The least (sign -1) or greatest (sign 1) of the arguments.
FunctionPtr Extreme(int sign) {
  value::FunctionSpec spec;
  spec.VarParam = Num("numbers", kDynamic);
  spec.ReturnType = value::StaticReturnType(ValueType::Number());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [sign](Args args, const ValueType&, const CallInfo&) -> CallResult {
    // A variable parameter accepts a call with no arguments; this test must precede args[0] and
    // subspan(1).
    if (args.empty()) return CallError::Plain(std::string(kNoNumbers));
    Number best = args[0].AsNumber();
    for (const TypedValue& a : args.subspan(1)) {
      Number n = a.AsNumber();
      // Relies on Compare giving exactly -1, 0 or 1. For min over 3, 1, 2: 1 against 3 gives -1
      // and takes over, then 2 against 1 gives 1 and is passed by. On a tie the earlier number
      // stays.
      if (n.Compare(best) == sign) best = std::move(n);
    }
    return value::NumberVal(std::move(best));
  };
  return MakeRow(std::move(spec));
}

// The value of digit `c` in `base`, or -1. Up to base 36 letters of either case count 10 to 35;
// above it lower-case letters count 10 to 35 and upper-case letters 36 to 61.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'z') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'Z') {
    v = c - 'A' + (base <= 36 ? 10 : 36);
  }
  // Also turns down digits too large for the base: "g" counts 16, so base 16 refuses it and base
  // 17 takes it. "Z" is 35 in base 36 but 61 in base 62.
  return v < base ? v : -1;
}

// Takes an optional sign, then turns each character into its digit value and hands the digits over
// in written order, with the sign apart.
CallResult ParseInt(Args args, const ValueType&, const CallInfo& info) {
  // The parameter is declared Dynamic, so the string type has to be checked here before AsString.
  if (!(args[0].Type() == ValueType::String())) {
    return CallError::Arg(0,
                          "first argument must be a string, not " + args[0].Type().FriendlyName());
  }
  const Number baseNumber = args[1].AsNumber();
  // Gives nothing for a base such as 10.5, which is then refused like one out of range. The range
  // test also keeps the later casts to int exact.
  const std::optional<std::int64_t> base = baseNumber.Int64IfExact();
  if (!base || *base < 2 || *base > 62) return CallError::Arg(1, std::string(kBaseRange));

  std::string_view text = args[0].AsString();
  // Neither a sensitive text nor a sensitive base shows in the message.
  auto cannotParse = [&] {
    return CallError::Arg(0, "cannot parse " + unicode::Quote(info.Show(0, text)) + " as a base " +
                                 info.Show(1, std::to_string(*base)) + " integer");
  };
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Catches both the empty text and a lone sign: for "-" both sides are 1.
  if (i == text.size()) return cannotParse();
  std::vector<std::uint8_t> digits;
  digits.reserve(text.size() - i);
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], static_cast<int>(*base));
    // Spaces, separators and prefixes get no special treatment: "0x1f" in base 16 fails at "x",
    // which counts 33.
    if (d < 0) return cannotParse();
    digits.push_back(static_cast<std::uint8_t>(d));
  }
  value::Expected<Number> n = Number::FromDigits(digits, static_cast<int>(*base), negative);
  if (!n) return CallError::Arg(0, n.error().Message());
  return value::NumberVal(std::move(n).value());
}

}  // namespace

void AddNumberFunctions(FunctionMap& m) {
  // These lambdas capture nothing, because Unary and InDoubles take plain function pointers.
  m["core::abs"] = Unary(kDynamic | kMarks, [](const Number& n) { return n.Abs(); });
  m["core::ceil"] = Unary(kNone, [](const Number& n) { return n.Ceil(); });
  m["core::floor"] = Unary(kNone, [](const Number& n) { return n.Floor(); });
  m["core::signum"] = Unary(kNone, [](const Number& n) { return Number::FromInt64(n.Sign()); });
  // Changes the base by division: log(8) / log(2) stands for 3. Both logarithms are rounded, so
  // the quotient can miss a whole number by its last bits.
  m["core::log"] = InDoubles("base", [](double x, double b) { return std::log(x) / std::log(b); });
  m["core::pow"] = InDoubles("power", [](double x, double y) { return std::pow(x, y); });
  m["core::min"] = Extreme(-1);
  m["core::max"] = Extreme(1);
  m["core::parseint"] = Make({Param("number", ValueType::Dynamic()), Num("base")}, ParseInt);
}

}  // namespace ovpolicy::stdlib
