// length, element, coalescelist, compact, reverse and slice.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/collection_rows.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
FunctionPtr MakeLength() {
  value::FunctionSpec spec;
  spec.Params = {Param("collection", ValueType::Dynamic(), kUnknown | kDynamic | kMarks)};
  spec.ReturnType = value::StaticReturnType(ValueType::Number());
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    const TypedValue& c = args[0];
    const ValueType& t = c.Type();
    // With a dynamic type it cannot be told yet whether the value is a collection at all, so the
    // answer is an unknown number with the marks of the argument, not an error.
    if (t.IsDynamic()) return value::UnknownVal(ret).WithSameMarks(c);
    if (!t.IsList() && !t.IsMap() && !t.IsSet() && !t.IsTuple()) {
      return CallError::Plain("collection must be a list, a map or a tuple");
    }
    return c.Length();
  };
  return MakeRow(std::move(spec));
}

namespace {

// The position `index` stands for in `n` elements (n > 0): the remainder, counted from the end
// when negative.
std::size_t Wrap(std::int64_t index, std::size_t n) {
  // The length is made signed first; in a mixed expression a negative index would turn into a huge
  // unsigned number.
  const auto len = static_cast<std::int64_t>(n);
  // A remainder in C++ takes the sign of the dividend. With 3 elements, index 4 gives 1, while -1
  // gives -1 and, after adding 3, position 2, the last element.
  std::int64_t r = index % len;
  if (r < 0) r += len;
  return static_cast<std::size_t>(r);
}

// The checked index of `element`, or its error.
value::Expected<std::int64_t, CallError> ElementIndex(const TypedValue& index) {
  value::Expected<std::int64_t> i = WholeNumber(index);
  if (!i) return CallError::Plain("invalid index: " + i.error().Message());
  return *i;
}

}  // namespace

FunctionPtr MakeElement() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic(), kMarks), Param("index", ValueType::Number())};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& t = args[0].Type();
    // The type of a list element does not depend on the index, so a bad index is left for the
    // implementation to report.
    if (t.IsList()) return t.ElementType();
    if (!t.IsTuple()) return CallError::Plain("cannot read elements from " + t.FriendlyName());
    // Each position of a tuple may have its own type, so without the index the type stays open.
    if (!args[1].IsKnown()) return ValueType::Dynamic();
    auto elems = t.TupleElementTypes();
    value::Expected<std::int64_t, CallError> i = ElementIndex(args[1]);
    if (!i) return i.error();
    // This has to come before Wrap, which divides by the number of elements.
    if (elems.empty()) return CallError::Plain("cannot use element function with an empty list");
    return elems[Wrap(*i, elems.size())];
  };
  // Unlike the other rows here, this one does not promise a result that is not null, because the
  // element read may itself be null.
  spec.Impl = [](Args args, const ValueType&, const value::CallInfo&) -> CallResult {
    const TypedValue& list = args[0];
    value::Expected<std::int64_t, CallError> i = ElementIndex(args[1]);
    if (!i) return i.error();
    const std::int64_t n = list.LengthInt();
    // The type of a list does not tell its length, so an empty list is found only here, again
    // before Wrap could divide by zero.
    if (n == 0) return CallError::Plain("cannot use element function with an empty list");
    return list.Index(
        value::NumberIntVal(static_cast<std::int64_t>(Wrap(*i, static_cast<std::size_t>(n)))));
  };
  return MakeRow(std::move(spec));
}

FunctionPtr MakeCoalesceList() {
  value::FunctionSpec spec;
  spec.VarParam = Param("vals", ValueType::Dynamic(), kNull | kUnknown | kDynamic);
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    if (args.empty()) return CallError::Plain("at least one argument is required");
    for (const TypedValue& a : args) {
      const ValueType& t = a.Type();
      if (!t.IsList() && !t.IsTuple() && !t.IsDynamic()) {
        return CallError::Plain("coalescelist arguments must be lists or tuples");
      }
    }
    for (const TypedValue& a : args) {
      // When the types differ, the result type depends on which argument is chosen, and that is
      // decided only by the implementation.
      if (!(a.Type() == args[0].Type())) return ValueType::Dynamic();
    }
    return args[0].Type();
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    for (const TypedValue& a : args) {
      // An unknown argument ends the search, because it may turn out to hold elements and would
      // then win over the later ones. So an empty list, an unknown and ["a"] give an unknown,
      // while ["a"] followed by an unknown gives ["a"].
      if (!a.IsKnown()) return value::UnknownVal(ret);
      // Nulls are passed over before the length is read, since a null has no elements to count.
      if (a.IsNull()) continue;
      if (a.LengthInt() > 0) return a;
    }
    return CallError::Plain("no non-null arguments");
  };
  return MakeRow(std::move(spec));
}

FunctionPtr MakeCompact() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::List(ValueType::String()))};
  spec.ReturnType = value::StaticReturnType(ValueType::List(ValueType::String()));
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    // An unknown element may turn out to be null or empty, so even the number of elements kept is
    // open.
    if (!args[0].IsWhollyKnown()) return value::UnknownVal(ret);
    std::vector<TypedValue> kept;
    for (const value::Element& e : args[0].Elements()) {
      // The null test comes first, so that no text is read from a null. The list "a", "", null,
      // "b" becomes "a", "b".
      if (!e.Value.IsNull() && !e.Value.AsString().empty()) kept.push_back(e.Value);
    }
    return ListOrEmpty(std::move(kept), ValueType::String());
  };
  return MakeRow(std::move(spec));
}

FunctionPtr MakeReverse() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic(), kMarks)};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& t = args[0].Type();
    // A set gives a list, because a set could not hold the reversed order.
    if (t.IsList() || t.IsSet()) return ValueType::List(t.ElementType());
    if (t.IsTuple()) {
      auto elems = t.TupleElementTypes();
      // The types are mirrored like the values in the implementation: a tuple of string and number
      // becomes number and string.
      return ValueType::Tuple(std::vector<ValueType>(elems.rbegin(), elems.rend()));
    }
    return CallError::Arg(0, "can only reverse list or tuple values, not " + t.FriendlyName());
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto [list, marks] = args[0].Unmark();
    std::vector<TypedValue> elems = list.AsValueSlice();
    std::vector<TypedValue> reversed(elems.rbegin(), elems.rend());
    return Marked(TupleOrList(std::move(reversed), ret), marks);
  };
  return MakeRow(std::move(spec));
}

namespace {

constexpr const char* kSliceSet =
    "cannot slice a set, because its elements do not have indices; explicitly convert to a list "
    "if the ordering of the result is not important";

// The known bounds of a slice; an index that is not known yet stays unset.
struct SliceBounds {
  std::optional<std::int64_t> start, end;
};

// Checks one index of `slice` (argument `arg`, "start" or "end") against the length when known.
value::Expected<std::optional<std::int64_t>, CallError> SliceIndex(
    const TypedValue& v, std::size_t arg, const std::string& which,
    std::optional<std::int64_t> length) {
  // An unknown index is a success with an empty optional, which callers can tell apart from an
  // error.
  if (!v.IsKnown()) return std::optional<std::int64_t>();
  value::Expected<std::int64_t> i = WholeNumber(v);
  if (!i) return CallError::Arg(arg, "invalid " + which + " index: " + i.error().Message());
  if (*i < 0) return CallError::Arg(arg, which + " index must not be less than zero");
  // An index equal to the length is allowed, because the end is exclusive: three elements may be
  // sliced up to 3, and a start of 3 gives an empty slice.
  if (length && *i > *length) {
    return CallError::Arg(arg, which + " index must not be greater than the length of the list");
  }
  return std::optional<std::int64_t>(*i);
}

value::Expected<SliceBounds, CallError> SliceIndexes(Args args) {
  const TypedValue& list = args[0];
  std::optional<std::int64_t> length;
  if (list.Type().IsTuple()) {
    // The type of a tuple fixes its length, so its indexes can be checked even while its value is
    // unknown.
    length = static_cast<std::int64_t>(list.Type().TupleElementTypes().size());
  } else if (list.IsKnown()) {
    length = list.LengthInt();
  }
  auto start = SliceIndex(args[1], 1, "start", length);
  if (!start) return start.error();
  auto end = SliceIndex(args[2], 2, "end", length);
  if (!end) return end.error();
  // The first star opens the Expected and the second the optional, so both bounds have to be
  // present before they are compared. Equal bounds pass and give an empty slice.
  if (*start && *end && **start > **end) {
    return CallError::Arg(1, "start index must not be greater than end index");
  }
  return SliceBounds{*start, *end};
}

}  // namespace

FunctionPtr MakeSlice() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic(), kMarks),
                 Param("start_index", ValueType::Number()),
                 Param("end_index", ValueType::Number())};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& t = args[0].Type();
    if (t.IsSet()) return CallError::Arg(0, kSliceSet);
    if (!t.IsList() && !t.IsTuple()) return CallError::Arg(0, "must be a list or tuple value");
    auto bounds = SliceIndexes(args);
    if (!bounds) return bounds.error();
    // A list keeps its type whatever the bounds are, so unknown bounds matter only for a tuple;
    // known ones have been checked by now in both cases.
    if (t.IsList()) return t;
    if (!bounds->start || !bounds->end) return ValueType::Dynamic();
    auto elems = t.TupleElementTypes();
    // Picks the types of the same half-open range as the values: bounds 1 and 3 of a four-element
    // tuple take the types at positions 1 and 2.
    return ValueType::Tuple(
        std::vector<ValueType>(elems.begin() + *bounds->start, elems.begin() + *bounds->end));
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto [list, marks] = args[0].Unmark();
    auto bounds = SliceIndexes(args);
    if (!bounds) return bounds.error();
    std::vector<TypedValue> elems = list.AsValueSlice();
    // Reading both bounds relies on the index parameters not allowing unknowns. SliceIndexes has
    // made sure that 0 <= start <= end <= length, which this iterator arithmetic needs.
    std::vector<TypedValue> part(elems.begin() + *bounds->start, elems.begin() + *bounds->end);
    return Marked(TupleOrList(std::move(part), ret), marks);
  };
  return MakeRow(std::move(spec));
}

}  // namespace ovpolicy::stdlib
