// chunklist, flatten, concat, range and sort.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/collection_rows.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
FunctionPtr MakeChunkList() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::List(ValueType::Dynamic()), kMarks),
                 Param("size", ValueType::Number(), kMarks)};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    // A chunk has the type of the whole list, so a list of strings gives a list of lists of
    // strings.
    return ValueType::List(args[0].Type());
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto [list, listMarks] = args[0].Unmark();
    // Both parameters allow marks, so the marks of the list and of the size have to be carried
    // over to the result here.
    const MarkSet marks = listMarks.Union(args[1].Marks());
    value::Expected<std::int64_t> size = WholeNumber(args[1]);
    if (!size) return CallError::Plain("invalid size: " + size.error().Message());
    if (*size < 0) return CallError::Plain("the size argument must be positive");
    std::vector<TypedValue> elems = list.AsValueSlice();
    std::vector<TypedValue> chunks;
    // Size 0 means a single chunk holding the whole list; an empty list gives no chunks at all.
    if (*size == 0 && !elems.empty()) chunks.push_back(list);
    // The test of the size keeps out a step of 0, which would never end. Five elements with size 2
    // give the ranges [0,2), [2,4) and [4,5), the last one cut short by std::min.
    for (std::size_t i = 0; *size > 0 && i < elems.size(); i += static_cast<std::size_t>(*size)) {
      const std::size_t end = std::min(elems.size(), i + static_cast<std::size_t>(*size));
      CallResult chunk = Built(value::ListVal(
          std::vector<TypedValue>(elems.begin() + static_cast<std::ptrdiff_t>(i),
                                  elems.begin() + static_cast<std::ptrdiff_t>(end))));
      if (!chunk) return chunk;
      chunks.push_back(std::move(chunk).value());
    }
    return Marked(ListOrEmpty(std::move(chunks), ret.ElementType()), marks);
  };
  return MakeRow(std::move(spec));
}

namespace {

// The elements of `seq` (unmarked, known) with nested sequences replaced by their elements;
// the marks of the sequences taken apart go into `marks`. False when a nested sequence is
// unknown or of unknown length.
bool FlattenInto(const TypedValue& seq, std::vector<TypedValue>& out, MarkSet& marks) {
  bool known = true;
  for (const TypedValue& e : seq.AsValueSlice()) {
    const ValueType& t = e.Type();
    // An unknown value of dynamic type may turn out to be a sequence, so the final number of
    // elements is still open: it is pushed like a plain element, but the result becomes false.
    if (t.IsDynamic() && !e.IsKnown()) known = false;
    // A null stays an element even when its type is a sequence, as it has nothing to take apart.
    if (e.IsNull() || !IsSequenceType(t)) {
      out.push_back(e);
      continue;
    }
    auto [inner, innerMarks] = e.Unmark();
    // Collected before the check for unknowns, so that the marks of a sequence that cannot be
    // opened are kept too.
    marks = marks.Union(innerMarks);
    if (!inner.IsKnown() || !inner.Length().IsKnown()) {
      // The walk goes on after an unknown sequence, so that the marks of later ones are still
      // found.
      known = false;
      continue;
    }
    // The recursion appends to the same vector, which keeps the reading order: [1, [2, [3]], 4]
    // gives 1, 2, 3, 4.
    if (!FlattenInto(inner, out, marks)) known = false;
  }
  return known;
}

}  // namespace

FunctionPtr MakeFlatten() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::Dynamic(), kMarks)};
  // The type is that of the flattened value, so the rule builds it and keeps it for the
  // implementation.
  spec.ReturnType = [](Args args, const value::CallInfo& info) -> TypeResult {
    auto [list, marks] = args[0].Unmark();
    if (!IsSequenceType(list.Type())) {
      return CallError::Plain("can only flatten lists, sets and tuples");
    }
    // Nothing is kept on this path; the implementation answers a missing kept result with
    // DynamicVal.
    if (!list.IsKnown()) return ValueType::Dynamic();
    std::vector<TypedValue> elems;
    MarkSet nested;
    if (!FlattenInto(list, elems, nested)) {
      // The elements gathered so far are dropped, but the marks of the list and of its nested
      // sequences still reach the result.
      info.KeepResult(value::DynamicVal().WithMarks(marks.Union(nested)));
      return ValueType::Dynamic();
    }
    // A tuple rather than a list, because the flattened elements may differ in type.
    value::Expected<TypedValue> tuple = value::TupleVal(std::move(elems));
    if (!tuple) return CallError::Plain(tuple.error().Message());
    info.KeepResult(tuple->WithMarks(marks.Union(nested)));
    return tuple->Type();
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args, const ValueType&, const value::CallInfo& info) -> CallResult {
    if (!info.KeptResult()) return value::DynamicVal();  // the rule keeps one for known lists
    return *info.KeptResult();
  };
  return MakeRow(std::move(spec));
}

FunctionPtr MakeConcat() {
  value::FunctionSpec spec;
  spec.VarParam = Param("seqs", ValueType::Dynamic(), kMarks);
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    if (args.empty()) return CallError::Plain("at least one argument is required");
    const bool allLists = std::all_of(args.begin(), args.end(),
                                      [](const TypedValue& a) { return a.Type().IsList(); });
    if (allLists) {
      std::vector<ValueType> types;
      for (const TypedValue& a : args) types.push_back(a.Type());
      // Lists without a common type fall through to the tuple rule below instead of failing.
      if (auto u = value::UnifyUnsafe(types)) return u->Type;
    }
    std::vector<ValueType> elems;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const ValueType& t = args[i].Type();
      if (t.IsTuple()) {
        auto ts = t.TupleElementTypes();
        elems.insert(elems.end(), ts.begin(), ts.end());
      } else if (t.IsList()) {
        // The tuple type needs one entry per element, so a list that is not known yet leaves the
        // whole type open.
        if (!args[i].IsKnown()) return ValueType::Dynamic();
        // The element type is repeated once per element: a tuple of string and number followed by
        // a list of two bools gives string, number, bool, bool.
        elems.insert(elems.end(), static_cast<std::size_t>(args[i].LengthInt()), t.ElementType());
      } else {
        return CallError::Arg(i, "all arguments must be lists or tuples; got " + t.FriendlyName());
      }
    }
    return ValueType::Tuple(std::move(elems));
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    std::vector<TypedValue> elems;
    MarkSet marks;
    for (std::size_t i = 0; i < args.size(); ++i) {
      auto [seq, seqMarks] = args[i].Unmark();
      // The marks taken off each argument are united and put on the whole result, so a mark on one
      // argument covers the elements of all.
      marks = marks.Union(seqMarks);
      // In a list result each argument is first converted to the unified type; for a tuple the
      // elements keep the types they have, which are those the rule listed.
      if (ret.IsList()) {
        auto converted = value::Convert(seq, ret);
        if (!converted) return CallError::Arg(i, converted.error().Text());
        seq = std::move(converted).value();
      }
      for (const value::Element& e : seq.Elements()) elems.push_back(e.Value);
    }
    return Marked(TupleOrList(std::move(elems), ret), marks);
  };
  return MakeRow(std::move(spec));
}

namespace {

constexpr std::size_t kMaxRangeValues = 1024;

}  // namespace

FunctionPtr MakeRange() {
  value::FunctionSpec spec;
  spec.VarParam = Param("params", ValueType::Number());
  spec.ReturnType = value::StaticReturnType(ValueType::List(ValueType::Number()));
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType&, const value::CallInfo&) -> CallResult {
    if (args.empty() || args.size() > 3) {
      return CallError::Plain("must have one, two, or three arguments");
    }
    using value::Number;
    const Number zero;
    Number start, end, step;
    if (args.size() == 1) {
      end = args[0].AsNumber();
    } else {
      start = args[0].AsNumber();
      end = args[1].AsNumber();
    }
    if (args.size() == 3) {
      step = args[2].AsNumber();
    } else {
      // Without a step the direction follows the bounds: range(1, 3) counts 1, 2 and range(3, 0)
      // counts 3, 2, 1. Equal bounds get step 1 and produce nothing.
      step = Number::FromInt64(end.Compare(start) < 0 ? -1 : 1);
    }
    // A step of 0 would never reach the end. Only a given step can be 0, since the default is 1 or
    // -1, so the error can point at the third argument.
    if (step.Sign() == 0) return CallError::Arg(2, "step must not be zero");
    const bool down = step.Sign() < 0;
    // Only a given step can disagree with the bounds here or in the next check. Equal bounds pass
    // both and give an empty list.
    if (down && end.Compare(start) > 0) {
      return CallError::Arg(1, "end must be less than start when step is negative");
    }
    if (!down && end.Compare(start) < 0) {
      return CallError::Arg(1, "end must be greater than start when step is positive");
    }
    std::vector<TypedValue> vals;
    // The end is exclusive in both directions: start 1, end 6 and step 2 give 1, 3, 5.
    for (Number n = start; down ? n.Compare(end) > 0 : n.Compare(end) < 0;) {
      // Tested before each push, while n is still inside the range, so exactly 1024 values succeed
      // and only a 1025th fails. This also bounds the work when the step is tiny.
      if (vals.size() >= kMaxRangeValues) {
        return CallError::Plain(
            "more than 1024 values were generated; either decrease the difference between start "
            "and end or use a smaller step");
      }
      vals.push_back(value::NumberVal(n));
      value::Expected<Number> next = value::Add(n, step);
      if (!next) return CallError::Plain(next.error().Message());
      n = std::move(next).value();
    }
    return ListOrEmpty(std::move(vals), ValueType::Number());
  };
  return MakeRow(std::move(spec));
}

FunctionPtr MakeSort() {
  value::FunctionSpec spec;
  spec.Params = {Param("list", ValueType::List(ValueType::String()), kUnknown)};
  spec.ReturnType = value::StaticReturnType(ValueType::List(ValueType::String()));
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    const TypedValue& list = args[0];
    // One unknown element is enough to leave the order open, as its place among the others cannot
    // be told.
    if (!list.IsWhollyKnown()) return value::UnknownVal(ret);
    std::vector<TypedValue> elems = list.AsValueSlice();
    // The texts are copied into one buffer and sorted as views of it: the comparisons then
    // read memory in one place instead of one node per element.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < elems.size(); ++i) {
      if (elems[i].IsNull()) {
        return CallError::Plain("given list element " + std::to_string(i) +
                                " is null; a null string cannot be sorted");
      }
      bytes += elems[i].AsString().size();
    }
    std::string buffer;
    // The views made below point into this buffer, so it has to be filled before the first of them
    // and left unchanged afterwards; a reallocation would leave them dangling.
    buffer.reserve(bytes);
    for (const TypedValue& e : elems) buffer += e.AsString();
    std::vector<std::pair<std::string_view, std::size_t>> keys;
    keys.reserve(elems.size());
    // The offset at runs along with the index: the texts "ab" and "c" become the views at 0 and 2
    // of "abc".
    for (std::size_t i = 0, at = 0; i < elems.size(); ++i) {
      const std::size_t n = elems[i].AsString().size();
      keys.emplace_back(std::string_view(buffer).substr(at, n), i);
      at += n;
    }
    // Texts compare byte by byte, without regard to locale, so "B" comes before "a". Equal texts
    // are ordered by their original position, which keeps the result fixed although std::sort is
    // not stable: b, a, b gives the positions 1, 0, 2.
    std::sort(keys.begin(), keys.end());
    std::vector<TypedValue> sorted;
    sorted.reserve(keys.size());
    // Each position occurs once in the keys, so no element is read after it was moved out.
    for (const auto& k : keys) sorted.push_back(std::move(elems[k.second]));
    return ListOrEmpty(std::move(sorted), ValueType::String());
  };
  return MakeRow(std::move(spec));
}

}  // namespace ovpolicy::stdlib
