#include "value/function.h"

#include <exception>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::value {

namespace {

constexpr std::string_view kNotNull = "argument must not be null";
constexpr std::string_view kInternal = "internal error in function implementation: ";

// Runs `f`, turning any exception but std::bad_alloc into a plain call error.
template <class R, class F>
R Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return CallError::Plain(std::string(kInternal) + e.what());
  } catch (...) {
    return CallError::Plain(std::string(kInternal) + "unknown exception");
  }
}

}  // namespace

void CallInfo::SetArgMarked(std::size_t i) {
  if (i >= count_) return;
  if (marked_.empty()) marked_.assign(count_, false);
  marked_[i] = true;
}

std::string CallInfo::Show(std::size_t i, std::string_view text) const {
  return std::string(ArgMarked(i) ? kSensitiveValueText : text);
}

TypeRule StaticReturnType(ValueType t) {
  return [t = std::move(t)](std::span<const TypedValue>,
                            const CallInfo&) -> Expected<ValueType, CallError> { return t; };
}

RefineRule RefineResultNotNull() {
  return [](RefinementBuilder& b) { b.NotNull(); };
}

std::shared_ptr<const Function> Function::Make(FunctionSpec spec) {
  if (!spec.ReturnType) throw MisuseError("function specification without a return-type rule");
  if (!spec.Impl) throw MisuseError("function specification without an implementation");
  for (const Parameter& p : spec.Params) {
    if (p.Type.IsNil()) throw MisuseError("parameter " + p.Name + " has no type");
  }
  if (spec.VarParam && spec.VarParam->Type.IsNil()) {
    throw MisuseError("variadic parameter " + spec.VarParam->Name + " has no type");
  }
  return std::make_shared<const Function>(Private{}, std::move(spec));
}

const Parameter* Function::ParamFor(std::size_t i) const {
  if (i < spec_.Params.size()) return &spec_.Params[i];
  return spec_.VarParam ? &*spec_.VarParam : nullptr;
}

namespace {

// The arguments as the return-type rule and the implementation see them: deeply unmarked
// where the parameter does not allow marks, with the removed marks collected.
struct Prepared {
  std::vector<TypedValue> owned;  // used only when some argument had to be unmarked
  std::span<const TypedValue> args;
  MarkSet marks;
  CallInfo info;
};

Prepared Prepare(const Function& fn, std::span<const TypedValue> args) {
  Prepared p{{}, args, {}, CallInfo(args.size())};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!args[i].ContainsMarked()) continue;
    p.info.SetArgMarked(i);
    if (fn.ParamFor(i)->AllowMarked) continue;
    if (p.owned.empty()) p.owned.assign(args.begin(), args.end());
    auto [plain, marks] = args[i].UnmarkDeep();
    p.owned[i] = std::move(plain);
    p.marks = p.marks.Union(marks);
  }
  if (!p.owned.empty()) p.args = p.owned;
  return p;
}

std::optional<CallError> CheckCount(const Function& fn, std::size_t n) {
  std::size_t fixed = fn.ParamsView().size();
  if (n < fixed) return CallError::Plain("not enough arguments");
  // The variadic parameter is looked at in place: `VarParam()` hands out a copy.
  if (n > fixed && fn.ParamFor(fixed) == nullptr) return CallError::Plain("too many arguments");
  return std::nullopt;
}

}  // namespace

Expected<ValueType, CallError> Function::ReturnType(std::span<const TypedValue> args) const {
  if (std::optional<CallError> e = CheckCount(*this, args.size())) return *e;
  Prepared p = Prepare(*this, args);
  return Guarded<Expected<ValueType, CallError>>([&] { return spec_.ReturnType(p.args, p.info); });
}

Expected<TypedValue, CallError> Function::Call(std::span<const TypedValue> args) const {
  // 1. Count.
  if (std::optional<CallError> e = CheckCount(*this, args.size())) return *e;

  // The parameter of each argument, read in place (the count check above guarantees one).
  const std::span<const Parameter> params = spec_.Params;
  const Parameter* const var = spec_.VarParam ? &*spec_.VarParam : nullptr;
  auto paramAt = [&](std::size_t i) -> const Parameter& {
    return i < params.size() ? params[i] : *var;
  };

  // 2. Null, dynamic type and conformance, argument by argument. The usual call has only
  // known arguments without marks: those go to the rules as they are, with nothing to unmark
  // and no unknown result to give.
  bool plain = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Parameter& param = paramAt(i);
    const TypedValue& a = args[i];
    if (a.IsNoValue()) {
      return CallError::Arg(i,
                            param.AllowNull ? std::string(kValueRequired) : std::string(kNotNull));
    }
    if (a.IsNull() && !param.AllowNull) return CallError::Arg(i, std::string(kNotNull));
    plain = plain && a.IsKnown() && !a.ContainsMarked();
    const ValueType& t = a.Type();
    if (t.IsDynamic()) {
      if (!param.AllowDynamicType) return DynamicVal();
      continue;
    }
    if (!t.ConformsTo(param.Type)) {
      return CallError::Arg(i, param.Type.FriendlyNameForConstraint() + " required");
    }
  }

  // 3. Return type, from the arguments unmarked where their parameters want that (a plain
  // call's are handed over as they are).
  Prepared p = plain ? Prepared{{}, args, {}, CallInfo(args.size())} : Prepare(*this, args);
  Expected<ValueType, CallError> ret =
      Guarded<Expected<ValueType, CallError>>([&] { return spec_.ReturnType(p.args, p.info); });
  if (!ret) return ret.error();
  const ValueType& retType = *ret;
  if (retType.IsNil()) return CallError::Plain("function return-type rule gave no type");

  // Takes the result by value: a result without a refinement rule is handed on, not copied.
  auto refine = [&](TypedValue v) -> Expected<TypedValue, CallError> {
    if (!spec_.RefineResult || v.IsKnown() || v.Type().IsDynamic()) return v;
    return Guarded<Expected<TypedValue, CallError>>([&]() -> Expected<TypedValue, CallError> {
      RefinementBuilder b = v.Refine();
      spec_.RefineResult(b);
      Expected<TypedValue> r = b.Build();
      if (!r) return CallError::Plain(r.error().Message());
      return *r;
    });
  };

  // 4.1. An unknown argument where unknowns are not allowed: an unmarked unknown result.
  for (std::size_t i = 0; !plain && i < args.size(); ++i) {
    if (!args[i].IsKnown() && !paramAt(i).AllowUnknown) return refine(UnknownVal(retType));
  }

  // 5. The implementation.
  Expected<TypedValue, CallError> result =
      Guarded<Expected<TypedValue, CallError>>([&] { return spec_.Impl(p.args, retType, p.info); });
  if (!result) return result;

  // 6. The result must be a value of the return type. The collected marks go on first, so
  // that a conversion error does not quote keys that came from a marked argument (the
  // marks end up on the result either way).
  TypedValue v = std::move(result).value();
  if (v.IsNoValue()) return CallError::Plain("function returned no value");
  if (!p.marks.empty()) v = v.WithMarks(p.marks);
  if (!retType.IsDynamic() && !v.Type().ConformsTo(retType)) {
    Expected<TypedValue, ConvertError> c = Convert(v, retType);
    if (!c) return CallError::Plain("function returned an unsuitable value: " + c.error().Text());
    v = std::move(c).value();
  }

  // 7. Refinement (8., the collected marks, were put on above and survive it).
  return refine(std::move(v));
}

}  // namespace ovpolicy::value
