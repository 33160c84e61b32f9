// Evaluation of function calls: lookup through the context chain, spreading of the final
// argument, argument checks and conversion, and the call through the function framework.
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "errors/fatal.h"
#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "value/convert.h"
#include "value/value.h"
#include "vyr/custom_decoder.h"
#include "vyr/vyrsyntax/call_memo.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/eval_support.h"
#include "vyr/vyrsyntax/function_call_extra.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr std::string_view kSep = "::";

// The extra of one evaluation, shared by all of its diagnostics; the error is filled in only
// when the call itself fails, before that diagnostic is made.
class CallExtra final : public FunctionCallDiagExtra {
 public:
  explicit CallExtra(std::string name) : name_(std::move(name)) {}
  std::string CalledFunctionName() const override { return name_; }
  std::optional<value::CallError> FunctionCallError() const override { return error_; }
  void SetError(value::CallError e) { error_ = std::move(e); }

 private:
  std::string name_;
  std::optional<value::CallError> error_;
};

vyr::ValueResult Failed(vyr::Diagnostics diags) { return {value::DynamicVal(), std::move(diags)}; }

std::string UnknownFunctionDetail(const std::string& name, const vyr::EvalContext* ctx) {
  std::vector<std::string> names =
      ctx != nullptr ? ctx->FunctionCandidates() : std::vector<std::string>{};
  auto sep = name.rfind(kSep);
  if (sep == std::string::npos) {
    std::string detail = "There is no function named " + unicode::Quote(name) + ".";
    std::string near = unicode::NameSuggestion(name, names);
    if (!near.empty()) detail += " Did you mean " + unicode::Quote(near) + "?";
    return detail;
  }
  std::string ns = name.substr(0, sep + kSep.size());
  std::string bare = name.substr(sep + kSep.size());
  std::vector<std::string> candidates;
  for (const auto& n : names) {
    if (n.size() >= ns.size() && n.compare(0, ns.size(), ns) == 0) {
      candidates.push_back(n.substr(ns.size()));
    }
  }
  if (candidates.empty()) return "There are no functions in namespace " + unicode::Quote(ns) + ".";
  std::string detail =
      "There is no function named " + unicode::Quote(bare) + " in namespace " + ns + ".";
  std::string near = unicode::NameSuggestion(bare, candidates);
  if (!near.empty()) detail += " Did you mean " + ns + near + "?";
  return detail;
}

// Structural equality of native expressions for the expression capsules: the same tree text
// with the same ranges.
std::optional<bool> NativeExpressionsEqual(const vyr::Expression& a, const vyr::Expression& b) {
  const auto* na = dynamic_cast<const Expression*>(&a);
  const auto* nb = dynamic_cast<const Expression*>(&b);
  if (na == nullptr || nb == nullptr) return std::nullopt;
  RangeFormatter ranges = [](const vyr::Range& r) {
    return r.String() + "@" + std::to_string(r.Start.Byte) + "-" + std::to_string(r.End.Byte);
  };
  return DumpExpression(*na, ranges) == DumpExpression(*nb, ranges);
}

const bool kEqualityRegistered = [] {
  vyr::RegisterExpressionEquality(NativeExpressionsEqual);
  return true;
}();

}  // namespace

FunctionCallUnknown::FunctionCallUnknown(const std::string& name) {
  auto sep = name.rfind(kSep);
  if (sep == std::string::npos) {
    name_ = name;
  } else {
    namespace_ = name.substr(0, sep + kSep.size());
    name_ = name.substr(sep + kSep.size());
  }
}

vyr::ValueResult EvalFunctionCall(const FunctionCallExpr& expr, const vyr::EvalContext* ctx) {
  (void)kEqualityRegistered;
  vyr::Diagnostics diags;

  // 1-3. Find the function. The context, alive for the whole call, holds it; a function found
  // shows that calls are allowed here.
  const vyr::EvalContext::FunctionPtr* fn = ctx != nullptr ? ctx->FindFunction(expr.Name) : nullptr;
  if (fn == nullptr && (ctx == nullptr || ctx->NearestWithFunctions() == nullptr)) {
    diags.Append(EvalError("Function calls not allowed", "Functions may not be called here.",
                           expr.Range(), std::nullopt, expr, ctx));
    return Failed(std::move(diags));
  }
  if (!fn) {
    auto d = EvalError("Call to unknown function", UnknownFunctionDetail(expr.Name, ctx),
                       expr.NameRange(), expr.Range(), expr, ctx);
    d->Extra = std::make_shared<const FunctionCallUnknown>(expr.Name);
    diags.Append(std::move(d));
    return Failed(std::move(diags));
  }

  // 4. The call's extra, made with its first diagnostic, and the parameters (the function
  // keeps them).
  std::shared_ptr<CallExtra> extra;
  auto extraOf = [&]() -> const std::shared_ptr<CallExtra>& {
    if (!extra) extra = std::make_shared<CallExtra>(expr.Name);
    return extra;
  };
  auto callError = [&](std::string summary, std::string detail, vyr::Range subject,
                       std::optional<vyr::Range> context, const Expression& about) {
    auto d = EvalError(std::move(summary), std::move(detail), std::move(subject),
                       std::move(context), about, ctx);
    d->Extra = extraOf();
    return d;
  };
  const std::span<const value::Parameter> params = (*fn)->ParamsView();
  const value::Parameter* varParam = (*fn)->ParamFor(params.size());
  // The argument nodes: the call's own, or, after spreading, these nodes, the spread ones in
  // an arena of this call. Only a spreading call lists them.
  std::vector<const Expression*> args;
  std::size_t argCount = expr.Args.size();
  auto argAt = [&](std::size_t i) { return expr.ExpandFinal ? args[i] : expr.Args[i].Get(); };
  std::shared_ptr<NodeArena> spread;

  // 5. Spread the final argument.
  if (expr.ExpandFinal) {
    args.reserve(expr.Args.size());
    for (const ExprLink& a : expr.Args) args.push_back(a.Get());
    if (args.empty()) {
      errors::Fatal("ExpandFinal set on function call with no arguments");
    }
    const Expression* last = args.back();
    vyr::ValueResult lv = Evaluate(*last, ctx);
    diags.Extend(lv.Diags);
    if (lv.Diags.HasErrors()) return Failed(std::move(diags));
    const value::ValueType& t = lv.Value.Type();
    auto invalid = [&](const char* detail) {
      diags.Append(callError("Invalid expanding argument value", detail, last->Range(),
                             expr.Range(), *last));
      return Failed(std::move(diags));
    };
    constexpr const char* kNotNull = "The expanding argument (indicated by ...) must not be null.";
    if (t.IsDynamic()) {
      if (lv.Value.IsNull()) return invalid(kNotNull);
      return Failed(std::move(diags));
    }
    if (!(t.IsTuple() || t.IsList() || t.IsSet())) {
      return invalid(
          "The expanding argument (indicated by ...) must be of a tuple, list, or set type.");
    }
    if (lv.Value.IsNull()) return invalid(kNotNull);
    if (!lv.Value.IsKnown()) return Failed(std::move(diags));
    auto [plain, marks] = lv.Value.Unmark();
    args.pop_back();
    vyr::Range whole = last->Range();
    // The spread elements' nodes live in an arena of their own, so that a diagnostic about
    // one can hold it.
    spread = NodeArena::Create();
    for (const value::Element& el : plain.Elements()) {
      args.push_back(spread->Make<LiteralValueExpr>(el.Value.WithMarks(marks), whole));
    }
    argCount = args.size();
  }

  // 6. The argument count.
  if (argCount < params.size()) {
    vyr::Diagnostics only;
    only.Append(callError("Not enough function arguments",
                          "Function " + unicode::Quote(expr.Name) + " expects" +
                              (varParam ? " at least" : "") + " " + std::to_string(params.size()) +
                              " argument(s). Missing value for " +
                              unicode::Quote(params[argCount].Name) + ".",
                          expr.CloseParenRange(), expr.Range(), expr));
    return Failed(std::move(only));
  }
  if (!varParam && argCount > params.size()) {
    vyr::Diagnostics only;
    only.Append(callError("Too many function arguments",
                          "Function " + unicode::Quote(expr.Name) + " expects only " +
                              std::to_string(params.size()) + " argument(s).",
                          argAt(params.size())->StartRange(), expr.Range(), expr));
    return Failed(std::move(only));
  }

  // 7. Prepare each argument; the values of a call of few arguments stay on the stack.
  constexpr std::size_t kInlineArgs = CallMemo::kMaxArgs;
  std::array<value::TypedValue, kInlineArgs> inlineValues;
  std::vector<value::TypedValue> heapValues;
  if (argCount > kInlineArgs) heapValues.resize(argCount);
  const std::span<value::TypedValue> values =
      argCount > kInlineArgs ? std::span<value::TypedValue>(heapValues)
                             : std::span<value::TypedValue>(inlineValues.data(), argCount);
  auto paramAt = [&](std::size_t i) -> const value::Parameter& {
    return i < params.size() ? params[i] : *varParam;
  };
  // Takes the evaluated argument `i` with its diagnostics, converted to its parameter's type.
  auto prepare = [&](std::size_t i, vyr::ValueResult av) {
    const value::Parameter& param = paramAt(i);
    diags.Extend(av.Diags);
    if (value::ConvertsAsItIs(av.Value, param.Type)) {
      values[i] = std::move(av.Value);
      return;
    }
    auto converted = value::Convert(av.Value, param.Type);
    if (!converted) {
      const Expression* arg = argAt(i);
      diags.Append(callError("Invalid function argument",
                             "Invalid value for " + unicode::Quote(param.Name) +
                                 " parameter: " + converted.error().Text() + ".",
                             arg->StartRange(), expr.Range(), *arg));
      values[i] = value::UnknownVal(param.Type);
      return;
    }
    values[i] = std::move(converted).value();
  };

  // A pure function's arguments are all evaluated before any is converted, so that a call kept
  // from before on the same values answers at once; their diagnostics keep argument order.
  bool pure = (*fn)->Pure() && argCount <= CallMemo::kMaxArgs && !expr.ExpandFinal;
  for (std::size_t i = 0; pure && i < argCount; ++i) {
    pure = !paramAt(i).Type.IsCapsule() || !vyr::CustomExpressionDecoderForType(paramAt(i).Type);
  }
  std::array<value::TypedValue, CallMemo::kMaxArgs> given;
  const std::span<const value::TypedValue> givenArgs(given.data(), pure ? argCount : 0);
  bool clean = false;
  if (pure) {
    // Arguments without diagnostics wait for their conversion; the first one with some takes
    // the ordinary way, after the conversions of those before it.
    std::size_t next = 0;
    clean = true;
    for (; next < argCount && clean; ++next) {
      vyr::ValueResult av = Evaluate(*argAt(next), ctx);
      if (av.Diags.empty()) {
        given[next] = std::move(av.Value);
        continue;
      }
      clean = false;
      for (std::size_t i = 0; i < next; ++i) prepare(i, vyr::ValueResult{given[i], {}});
      prepare(next, std::move(av));
    }
    if (clean) {
      if (const value::TypedValue* kept = CallMemo::Find(**fn, givenArgs)) {
        return {*kept, std::move(diags)};
      }
      for (std::size_t i = 0; i < argCount; ++i) prepare(i, vyr::ValueResult{given[i], {}});
    }
    for (; next < argCount; ++next) prepare(next, Evaluate(*argAt(next), ctx));
  } else {
    for (std::size_t i = 0; i < argCount; ++i) {
      const Expression* arg = argAt(i);
      // Only a capsule type can have a decoder of its own.
      if (!paramAt(i).Type.IsCapsule()) {
        prepare(i, Evaluate(*arg, ctx));
        continue;
      }
      if (auto decoder = vyr::CustomExpressionDecoderForType(paramAt(i).Type)) {
        // An owning pointer: the decoder may keep the expression beyond its tree's parse.
        vyr::ValueResult dv = (*decoder)(SharedNode(*arg), ctx);
        diags.Extend(dv.Diags);
        values[i] = dv.Value.IsNoValue() ? value::UnknownVal(paramAt(i).Type) : dv.Value;
        continue;
      }
      prepare(i, Evaluate(*arg, ctx));
    }
  }

  // 8. Errors so far stop the call; warnings do not.
  if (diags.HasErrors()) return Failed(std::move(diags));

  // 9-10. The call.
  auto result = (*fn)->Call(std::span<const value::TypedValue>(values));
  if (result) {
    if (clean && diags.empty() && CallMemo::Keepable(**fn, givenArgs)) {
      CallMemo::Keep(*fn, givenArgs, *result);
    }
    return {std::move(result).value(), std::move(diags)};
  }

  // 11. The call failed.
  const value::CallError& err = result.error();
  extraOf()->SetError(err);
  const value::Parameter* blamed = nullptr;
  if (auto i = err.ArgIndex()) blamed = *i < params.size() ? &params[*i] : varParam;
  if (blamed != nullptr) {
    std::size_t i = *err.ArgIndex();
    std::string detail =
        "Invalid value for " + unicode::Quote(blamed->Name) + " parameter: " + err.Text() + ".";
    if (i < argCount) {
      const Expression* arg = argAt(i);
      diags.Append(callError("Invalid function argument", std::move(detail), arg->StartRange(),
                             expr.Range(), *arg));
    } else {
      diags.Append(callError("Invalid function argument", std::move(detail), expr.Range(),
                             std::nullopt, expr));
    }
  } else {
    diags.Append(
        callError("Error in function call",
                  "Call to function " + unicode::Quote(expr.Name) + " failed: " + err.Text() + ".",
                  expr.StartRange(), expr.Range(), expr));
  }
  return Failed(std::move(diags));
}

}  // namespace ovpolicy::vyr::vyrsyntax
