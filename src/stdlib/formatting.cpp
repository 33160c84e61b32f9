// The formatting rows: format and formatlist over the printf engine of stdlib/format.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/format/format.h"
#include "stdlib/param.h"
#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/refine.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallError;
using value::CallInfo;
using value::TypedValue;
using value::ValueType;

// Both rows share this spec and differ only in result type and implementation. The variable
// arguments admit unknown values, so each implementation has to test for them before it formats.
FunctionPtr Make(const ValueType& result, value::ImplRule impl) {
  value::FunctionSpec spec;
  spec.Params = {Param("format", ValueType::String())};
  spec.VarParam = Param("args", ValueType::Dynamic(), kNull | kUnknown);
  spec.ReturnType = value::StaticReturnType(result);
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = std::move(impl);
  return MakeRow(std::move(spec));
}

bool WhollyKnown(std::span<const TypedValue> args) {
  for (const TypedValue& a : args) {
    if (!a.IsWhollyKnown()) return false;
  }
  return true;
}

// An unknown string known not to be null and, unless `prefix` is empty, to start with it. If the
// refinement cannot be built, the plain unknown is returned, which merely promises less.
TypedValue UnknownText(std::string_view prefix) {
  value::RefinementBuilder b = value::UnknownVal(ValueType::String()).Refine();
  b.NotNull();
  if (!prefix.empty()) b.StringPrefix(prefix);
  auto built = b.Build();
  return built ? std::move(built).value() : value::UnknownVal(ValueType::String());
}

CallResult FormatRow(Args args, const ValueType&, const CallInfo&) {
  const std::string_view format = args[0].AsString();
  if (!WhollyKnown(args.subspan(1))) return UnknownText(format::LiteralPrefix(format));
  auto text = format::Format(format, args.subspan(1));
  if (!text) return text.error();
  return value::StringVal(*text);
}

// Formats once for each position, taking that element of every sequence and repeating the other
// arguments: a list of "a" and "b" with the string "x" gives the rows (a, x) and (b, x).
CallResult FormatList(Args args, const ValueType&, const CallInfo&) {
  const std::string_view format = args[0].AsString();
  const ValueType& str = ValueType::String();
  if (args.size() == 1) {
    auto text = format::Format(format, {});
    if (!text) return text.error();
    return Built(value::ListVal({value::StringVal(*text)}));
  }
  // The sequences' elements by argument; arguments that are no sequence are used as they are.
  std::vector<std::optional<std::vector<TypedValue>>> seqs(args.size());
  std::optional<std::size_t> first;
  // Stays 1 when no argument is a sequence, so plain arguments give a list of one string.
  std::int64_t length = 1;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const TypedValue& a = args[i];
    // A null sequence counts as a single value and is repeated in each row.
    if (a.IsNull() || !IsSequenceType(a.Type())) continue;
    // Without this length the number of strings is open, so the whole list is unknown. Later
    // arguments are then not compared.
    if (!a.IsKnown() || !a.Length().IsKnown()) return value::UnknownVal(ValueType::List(str));
    const std::int64_t n = a.LengthInt();
    if (!first) {
      first = i;
      length = n;
    } else if (n != length) {
      return CallError::Arg(i, "argument " + std::to_string(i) + " has length " +
                                   std::to_string(n) + ", which is inconsistent with argument " +
                                   std::to_string(*first) + " of length " + std::to_string(length));
    }
    seqs[i] = a.AsValueSlice();
  }
  // The element type must be given, as there is no string to take it from. The format is not run
  // here, so errors in it do not show.
  if (length == 0) return value::ListValEmpty(str);
  std::vector<TypedValue> out;
  out.reserve(static_cast<std::size_t>(length));
  std::vector<TypedValue> row(args.size() - 1);
  // The strings of one list share the bound of one formatted result.
  std::size_t budget = format::kMaxResultBytes;
  for (std::int64_t p = 0; p < length; ++p) {
    for (std::size_t i = 1; i < args.size(); ++i) {
      row[i - 1] = seqs[i] ? (*seqs[i])[static_cast<std::size_t>(p)] : args[i];
    }
    // An unknown element makes only its own string unknown; the other positions are still
    // formatted, and the budget is not charged.
    if (!WhollyKnown(row)) {
      out.push_back(UnknownText(""));
      continue;
    }
    auto text = format::Format(format, row, budget);
    if (!text) {
      return CallError::Plain("error on format iteration " + std::to_string(p) + ": " +
                              text.error().Text());
    }
    // Each call gets what the earlier strings left: after strings of 10 and 20 bytes the third may
    // use kMaxResultBytes - 30.
    budget -= text->size();
    out.push_back(value::StringVal(*text));
  }
  return Built(value::ListVal(std::move(out)));
}

}  // namespace

void AddFormatFunctions(FunctionMap& m) {
  m["core::format"] = Make(ValueType::String(), FormatRow);
  m["core::formatlist"] = Make(ValueType::List(ValueType::String()), FormatList);
}

}  // namespace ovpolicy::stdlib
