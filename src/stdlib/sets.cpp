// contains, distinct, setproduct and the set operations.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/collection_rows.h"
#include "stdlib/value_index.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
// The three outcomes depend on comparing to the end: looking for 3, [unknown, 3] gives true,
// [unknown, 4] gives unknown, and [4, 5] or an empty sequence gives false.
FunctionPtr MakeContains() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic()), Param("value", ValueType::Dynamic())};
  spec.ReturnType = value::StaticReturnType(ValueType::Bool());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    // The parameter is dynamic so that lists, tuples and sets can all be passed, which leaves this
    // check to turn away everything else before Elements() is called.
    if (!IsSequenceType(args[0].Type())) {
      return CallError::Plain("argument must be list, tuple, or set");
    }
    // One pass of language equality: a true comparison settles it, an unknown one leaves the
    // answer open unless a later one is true.
    bool unknown = false;
    for (const value::Element& e : args[0].Elements()) {
      TypedValue eq = value::Equals(e.Value, args[1]);
      if (eq.True()) return value::True();
      if (!eq.IsKnown()) unknown = true;
    }
    if (unknown) return value::UnknownVal(ret);
    return value::False();
  };
  return MakeRow(std::move(spec));
}

// The result has the argument's own type and keeps first occurrences in their order, so ["b", "a",
// "b"] becomes ["b", "a"].
FunctionPtr MakeDistinct() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::List(ValueType::Dynamic()))};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult { return args[0].Type(); };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    // An unknown element might equal one of the others, so neither the length nor the contents can
    // be settled until everything inside is known.
    if (!args[0].IsWhollyKnown()) return value::UnknownVal(ret);
    ValueIndex seen;
    std::vector<TypedValue> kept;
    for (const value::Element& e : args[0].Elements()) {
      // Insert returns true only when the value was not yet in the index, so one call both tests
      // and records it.
      if (seen.Insert(e.Value)) kept.push_back(e.Value);
    }
    // The element type is passed along because an empty `kept` has no element from which to take
    // one.
    return ListOrEmpty(std::move(kept), ret.ElementType());
  };
  return MakeRow(std::move(spec));
}

namespace {

constexpr std::int64_t kMaxProduct = 1000000;

// The element type of one setproduct argument, or the error about it.
TypeResult ProductElementType(const TypedValue& arg, std::size_t i, bool& isList) {
  const ValueType& t = arg.Type();
  // Anything other than a set counts as a list here, so tuples do too; for a type that is neither,
  // the flag means nothing because an error follows.
  isList = !t.IsSet();
  if (t.IsSet() || t.IsList()) return t.ElementType();
  if (!t.IsTuple()) return CallError::Arg(i, "a set or a list is required");
  auto elems = t.TupleElementTypes();
  // An empty tuple has no types to unify. It also makes the whole product empty, so the dynamic
  // type never has to describe a real element.
  if (elems.empty()) return ValueType::Dynamic();
  auto u = value::UnifyUnsafe(elems);
  if (!u) return CallError::Arg(i, "all elements must be of the same type");
  return u->Type;
}

}  // namespace

// One set among the arguments makes the result a set of tuples; it stays a list only when every
// argument is a list or a tuple. Each tuple holds one element per argument, in argument order.
FunctionPtr MakeSetProduct() {
  value::FunctionSpec spec;
  // Unknown and marked arguments are let through because the implementation deals with both
  // itself: it strips the marks, puts their union on the result, and answers unknown when a length
  // is missing.
  spec.VarParam = Param("sets", ValueType::Dynamic(), kUnknown | kMarks);
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    if (args.size() < 2) return CallError::Plain("at least two arguments are required");
    std::vector<ValueType> elems;
    bool allLists = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
      bool isList = false;
      TypeResult et = ProductElementType(args[i], i, isList);
      if (!et) return et;
      elems.push_back(*et);
      allLists = allLists && isList;
    }
    ValueType tuple = ValueType::Tuple(std::move(elems));
    return allLists ? ValueType::List(tuple) : ValueType::Set(tuple);
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    MarkSet marks;
    std::vector<TypedValue> seqs;
    bool lengthUnknown = false;
    // The loop doesn't stop at the first unknown argument, since the marks of the later ones must
    // reach the result as well.
    for (const TypedValue& a : args) {
      auto [seq, m] = a.Unmark();
      marks = marks.Union(m);
      if (!seq.IsKnown() || !seq.Length().IsKnown()) lengthUnknown = true;
      seqs.push_back(std::move(seq));
    }
    // This has to come before the size loop, which reads each length as a plain integer.
    if (lengthUnknown) return value::UnknownVal(ret).WithMarks(marks);
    // The size is settled from the lengths before anything is built.
    std::int64_t total = 1;
    for (const TypedValue& s : seqs) {
      const std::int64_t n = s.LengthInt();
      if (n == 0) {
        total = 0;
        break;
      }
      // Dividing the limit instead of multiplying the total keeps the test free of overflow, and n
      // is not zero here. With total 1000, n = 1000 passes (1000 > 1000 is false) and gives
      // exactly 1000000, while n = 1001 fails because 1000000 / 1001 is 999.
      if (total > kMaxProduct / n) {
        return CallError::Plain("setproduct would produce more than 1000000 elements");
      }
      total *= n;
    }
    std::vector<TypedValue> tuples;
    // With an empty argument there are no rows to build, so the conversions are skipped too.
    if (total > 0) {
      const auto elemTypes = ret.ElementType().TupleElementTypes();
      std::vector<std::vector<TypedValue>> columns;
      for (std::size_t j = 0; j < seqs.size(); ++j) {
        std::vector<TypedValue> col = seqs[j].AsValueSlice();
        for (TypedValue& v : col) {
          // Elements of a tuple can differ in type, so each one is brought to the unified type
          // announced by ReturnType; those that already fit, or whose target is dynamic, stay as
          // they are.
          if (v.Type() == elemTypes[j] || elemTypes[j].IsDynamic()) continue;
          auto c = value::Convert(v, elemTypes[j]);
          if (!c) return CallError::Arg(j, c.error().Text());
          v = std::move(c).value();
        }
        columns.push_back(std::move(col));
      }
      tuples.reserve(static_cast<std::size_t>(total));
      // `pos` works like an odometer with one wheel per argument, the last turning fastest. For
      // ["a", "b"] and [1, 2, 3] the rows run a1, a2, a3, b1, b2, b3: after a3 the last wheel
      // passes its end, returns to 0 and the carry moves the first wheel to "b".
      std::vector<std::size_t> pos(columns.size(), 0);
      for (std::int64_t k = 0; k < total; ++k) {
        std::vector<TypedValue> row;
        row.reserve(columns.size());
        // Values are copied out of the columns, not moved, because each one appears in many rows.
        for (std::size_t j = 0; j < columns.size(); ++j) row.push_back(columns[j][pos[j]]);
        CallResult t = Built(value::TupleVal(std::move(row)));
        if (!t) return t;
        tuples.push_back(std::move(t).value());
        for (std::size_t j = columns.size(); j-- > 0;) {
          if (++pos[j] < columns[j].size()) break;
          pos[j] = 0;
        }
      }
    }
    return Marked(ret.IsList() ? ListOrEmpty(std::move(tuples), ret.ElementType())
                               : SetOrEmpty(std::move(tuples), ret.ElementType()),
                  marks);
  };
  return MakeRow(std::move(spec));
}

namespace {

// The set type of the arguments' unified element types; empty sets of the dynamic type adapt to
// the others.
TypeResult SetOperationType(Args args) {
  std::vector<ValueType> elems;
  for (const TypedValue& a : args) {
    const ValueType& t = a.Type();
    const ValueType et = t.IsSet() ? t.ElementType() : ValueType::Dynamic();
    // Such a set says nothing about the element type, so with a set of strings beside it the
    // result is still a set of strings. IsKnown is tested before LengthInt so that the length of
    // an unknown set is never read.
    if (et.IsDynamic() && a.IsKnown() && t.IsSet() && a.LengthInt() == 0) continue;
    elems.push_back(et);
  }
  // Every argument was an empty dynamic set, or there were none, so nothing narrows the type.
  if (elems.empty()) return ValueType::Set(ValueType::Dynamic());
  auto u = value::UnifyUnsafe(elems);
  if (!u) return CallError::Plain("given sets must all have compatible element types");
  return ValueType::Set(u->Type);
}

// Every argument converted to `ret`, or the error about the first that fails.
value::Expected<std::vector<TypedValue>, CallError> ConvertSets(Args args, const ValueType& ret) {
  // Once all sets share one element type, lookups between them compare values of the same type.
  std::vector<TypedValue> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto c = value::Convert(args[i], ret);
    if (!c) return CallError::Arg(i, c.error().Text());
    out.push_back(std::move(c).value());
  }
  return out;
}

// Keeps the elements of the first set for which `keep(element, index of each other set)` holds.
using Keep = std::function<bool(const TypedValue&, const std::vector<ValueIndex>&)>;

// Builds the row shared by union, intersection and subtraction; an empty `keep` selects the union.
// Callers must declare at least one fixed parameter, because the first set is read without a
// check.
FunctionPtr SetOperation(std::vector<value::Parameter> params,
                         std::optional<value::Parameter> varParam, Keep keep) {
  value::FunctionSpec spec;
  spec.Params = std::move(params);
  spec.VarParam = std::move(varParam);
  spec.ReturnType = [](Args args, const value::CallInfo&) { return SetOperationType(args); };
  spec.RefineResult = value::RefineResultNotNull();
  // `keep` is captured by value because the lambda outlives this call.
  spec.Impl = [keep](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto sets = ConvertSets(args, ret);
    if (!sets) return sets.error();
    std::vector<TypedValue> elems;
    if (!keep) {  // the union keeps every element, known or not; SetVal merges equal ones
      for (const TypedValue& s : *sets) {
        for (const value::Element& e : s.Elements()) elems.push_back(e.Value);
      }
      return SetOrEmpty(std::move(elems), ret.ElementType());
    }
    // An unknown element could match or miss anything in the other sets, so membership can't be
    // decided and the whole result is unknown.
    for (const TypedValue& s : *sets) {
      if (!s.IsWhollyKnown()) return value::UnknownVal(ret);
    }
    // Set i goes into others[i - 1]. With a single argument `others` is empty and no lookup takes
    // place.
    std::vector<ValueIndex> others(sets->size() - 1);
    for (std::size_t i = 1; i < sets->size(); ++i) {
      for (const value::Element& e : (*sets)[i].Elements()) others[i - 1].Insert(e.Value);
    }
    for (const value::Element& e : (*sets)[0].Elements()) {
      if (keep(e.Value, others)) elems.push_back(e.Value);
    }
    return SetOrEmpty(std::move(elems), ret.ElementType());
  };
  return MakeRow(std::move(spec));
}

// The type is built once, on first use, and the reference stays valid for the rest of the program.
const ValueType& AnySet() {
  static const ValueType t = ValueType::Set(ValueType::Dynamic());
  return t;
}

}  // namespace

FunctionPtr MakeSetUnion() {
  return SetOperation({Param("first_set", AnySet(), kDynamic)},
                      Param("other_sets", AnySet(), kDynamic), nullptr);
}

// The predicate is true when there are no other sets, so the intersection of one set is that set.
FunctionPtr MakeSetIntersection() {
  return SetOperation({Param("first_set", AnySet(), kDynamic)},
                      Param("other_sets", AnySet(), kDynamic),
                      [](const TypedValue& v, const std::vector<ValueIndex>& others) {
                        for (const ValueIndex& o : others) {
                          if (!o.Contains(v)) return false;
                        }
                        return true;
                      });
}

// Two fixed parameters and no variadic one guarantee that others[0] exists.
FunctionPtr MakeSetSubtract() {
  return SetOperation({Param("a", AnySet(), kDynamic), Param("b", AnySet(), kDynamic)},
                      std::nullopt, [](const TypedValue& v, const std::vector<ValueIndex>& others) {
                        return !others[0].Contains(v);
                      });
}

}  // namespace ovpolicy::stdlib
