/*
 * Builds one shared Function for each operator and hands out references to it. The Make helpers
 * wrap plain value functions with parameter rules, a fixed return type and a not-null refinement
 * of the result. The constructor of Table calls them once to fill an array indexed by the enum's
 * number. The first lookup through OperatorFunction triggers that build, and the named accessors
 * at the end go through the same lookup. OperatorResultType and OperatorName work from the enum
 * alone, so they must be kept in step with the table by hand.
 */
#include "value/operators.h"
#include "value/value.h"

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ovpolicy::value {

namespace {

// Everything is off by default, so each set of flags below names only what its operators admit.
struct Flags {
  bool null = false;
  bool unknown = false;
  bool dynamicType = false;
  bool marked = false;
};

Parameter Param(std::string name, const ValueType& type, Flags f) {
  Parameter p;
  p.Name = std::move(name);
  p.Type = type;
  p.AllowNull = f.null;
  p.AllowUnknown = f.unknown;
  p.AllowDynamicType = f.dynamicType;
  p.AllowMarked = f.marked;
  return p;
}

using Binary = TypedValue (*)(const TypedValue&, const TypedValue&);
using BinaryFallible = Expected<TypedValue> (*)(const TypedValue&, const TypedValue&);
using Unary = TypedValue (*)(const TypedValue&);

// For operators whose function cannot fail. Both parameters get the same type and flags, and the
// lambda copies the function pointer because it outlives this call.
std::shared_ptr<const Function> MakeBinary(const ValueType& paramType, Flags f,
                                           const ValueType& result, Binary op) {
  FunctionSpec spec;
  spec.Params = {Param("a", paramType, f), Param("b", paramType, f)};
  spec.ReturnType = StaticReturnType(result);
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = [op](std::span<const TypedValue> args, const ValueType&,
                   const CallInfo&) -> Expected<TypedValue, CallError> {
    // A span does not check its index, so this relies on being called with the two arguments
    // declared in Params.
    return op(args[0], args[1]);
  };
  return Function::Make(std::move(spec));
}

// For operators that can fail even on two proper numbers, such as 0 / 0. Unknown and marked
// operands are not admitted here, so the functions passed in are written off from those cases by
// the flags.
std::shared_ptr<const Function> MakeArithmetic(BinaryFallible op) {
  FunctionSpec spec;
  Flags f{.dynamicType = true};
  spec.Params = {Param("a", ValueType::Number(), f), Param("b", ValueType::Number(), f)};
  spec.ReturnType = StaticReturnType(ValueType::Number());
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = [op](std::span<const TypedValue> args, const ValueType&,
                   const CallInfo&) -> Expected<TypedValue, CallError> {
    Expected<TypedValue> r = op(args[0], args[1]);
    // The failure comes from the pair of operands, so it is reported without blaming one argument.
    if (!r) return CallError::Plain(r.error().Message());
    return std::move(r).value();
  };
  return Function::Make(std::move(spec));
}

// The parameter type doubles as the result type, which fits bool to bool and number to number; an
// operator that changes the type would need another helper.
std::shared_ptr<const Function> MakeUnary(std::string name, const ValueType& type, Unary op) {
  FunctionSpec spec;
  spec.Params = {Param(std::move(name), type, Flags{.dynamicType = true, .marked = true})};
  spec.ReturnType = StaticReturnType(type);
  spec.RefineResult = RefineResultNotNull();
  spec.Impl = [op](std::span<const TypedValue> args, const ValueType&,
                   const CallInfo&) -> Expected<TypedValue, CallError> { return op(args[0]); };
  return Function::Make(std::move(spec));
}

// Every slot must be filled by the constructor: one left out would hold a null pointer, which the
// named accessors would dereference.
struct Table {
  std::array<std::shared_ptr<const Function>, kOperatorCount> fns;
  Table() {
    const ValueType& b = ValueType::Bool();
    const ValueType& n = ValueType::Number();
    const ValueType& d = ValueType::Dynamic();
    // Unknown is left off, so true || unknown gives unknown and not true.
    const Flags logical{.dynamicType = true, .marked = true};
    // Null is admitted because null == null has an answer, true, where the other operators report
    // an error.
    const Flags equality{.null = true, .unknown = true, .dynamicType = true};
    // Unknown is admitted so that the comparison can use a known range: a number between 1 and 5
    // is less than 10 whatever it turns out to be.
    const Flags comparison{.unknown = true, .dynamicType = true, .marked = true};
    auto at = [this](Operator op) -> std::shared_ptr<const Function>& {
      return fns[static_cast<std::size_t>(op)];
    };
    at(Operator::Or) = MakeBinary(b, logical, b, &value::Or);
    at(Operator::And) = MakeBinary(b, logical, b, &value::And);
    at(Operator::Not) = MakeUnary("val", b, &value::Not);
    at(Operator::Equal) = MakeBinary(d, equality, b, &value::Equals);
    at(Operator::NotEqual) = MakeBinary(d, equality, b, &value::NotEqual);
    at(Operator::Greater) = MakeBinary(n, comparison, b, &value::GreaterThan);
    at(Operator::GreaterOrEqual) = MakeBinary(n, comparison, b, &value::GreaterThanOrEqual);
    at(Operator::Less) = MakeBinary(n, comparison, b, &value::LessThan);
    at(Operator::LessOrEqual) = MakeBinary(n, comparison, b, &value::LessThanOrEqual);
    at(Operator::Add) = MakeArithmetic(&value::AddValues);
    at(Operator::Subtract) = MakeArithmetic(&value::SubtractValues);
    at(Operator::Multiply) = MakeArithmetic(&value::MultiplyValues);
    at(Operator::Divide) = MakeArithmetic(&value::DivideValues);
    at(Operator::Modulo) = MakeArithmetic(&value::ModuloValues);
    at(Operator::Negate) = MakeUnary("num", n, &value::NegateValue);
  }
};

// A local static is built on first use, and the language guarantees that threads arriving together
// wait for a single construction.
const Table& Operators() {
  static const Table table;
  return table;
}

}  // namespace

// An enum value outside the fifteen makes at() throw std::out_of_range.
const std::shared_ptr<const Function>& OperatorFunction(Operator op) {
  return Operators().fns.at(static_cast<std::size_t>(op));
}

// A new operator that yields a number needs its own case, since the default answers bool.
const ValueType& OperatorResultType(Operator op) {
  switch (op) {
    case Operator::Add:
    case Operator::Subtract:
    case Operator::Multiply:
    case Operator::Divide:
    case Operator::Modulo:
    case Operator::Negate: return ValueType::Number();
    default: return ValueType::Bool();
  }
}

// The names are looked up by position, so their order must match the enum. The views point at
// literals and never dangle.
std::string_view OperatorName(Operator op) {
  static constexpr std::array<std::string_view, kOperatorCount> kNames = {
      "or",    "and",           "not", "equal",    "not_equal", "greater", "greater_or_equal",
      "less",  "less_or_equal", "add", "subtract", "multiply",  "divide",  "modulo",
      "negate"};
  return kNames.at(static_cast<std::size_t>(op));
}

// These accessors return the table's own objects, so a reference stays valid as long as the table
// does.
const Function& OrFunc() { return *OperatorFunction(Operator::Or); }
const Function& AndFunc() { return *OperatorFunction(Operator::And); }
const Function& NotFunc() { return *OperatorFunction(Operator::Not); }
const Function& EqualFunc() { return *OperatorFunction(Operator::Equal); }
const Function& NotEqualFunc() { return *OperatorFunction(Operator::NotEqual); }
const Function& GreaterThanFunc() { return *OperatorFunction(Operator::Greater); }
const Function& GreaterThanOrEqualToFunc() { return *OperatorFunction(Operator::GreaterOrEqual); }
const Function& LessThanFunc() { return *OperatorFunction(Operator::Less); }
const Function& LessThanOrEqualToFunc() { return *OperatorFunction(Operator::LessOrEqual); }
const Function& AddFunc() { return *OperatorFunction(Operator::Add); }
const Function& SubtractFunc() { return *OperatorFunction(Operator::Subtract); }
const Function& MultiplyFunc() { return *OperatorFunction(Operator::Multiply); }
const Function& DivideFunc() { return *OperatorFunction(Operator::Divide); }
const Function& ModuloFunc() { return *OperatorFunction(Operator::Modulo); }
const Function& NegateFunc() { return *OperatorFunction(Operator::Negate); }

}  // namespace ovpolicy::value
