// keys, values, merge and zipmap.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/collection_rows.h"
#include "unicode/quote.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

// A tuple type of `n` strings.
ValueType StringTuple(std::size_t n) {
  return ValueType::Tuple(std::vector<ValueType>(n, ValueType::String()));
}

}  // namespace

// A map gives a list of strings, since its type does not tell how many keys it has; an object
// gives a tuple with one string for each attribute.
FunctionPtr MakeKeys() {
  value::FunctionSpec spec;
  spec.Params = {Param("inputMap", ValueType::Dynamic(), kUnknown | kMarks)};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& t = args[0].Type();
    if (t.IsMap()) return ValueType::List(ValueType::String());
    if (t.IsObject()) return StringTuple(t.Attributes().size());
    return CallError::Arg(0, "must have map or object type");
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    // Marks come off so that the contents can be read, and go back on the result at each return
    // below.
    auto [m, marks] = args[0].Unmark();
    std::vector<TypedValue> names;
    if (m.Type().IsObject()) {
      // Attribute names come from the type, so an unknown object has them too.
      for (const value::Attribute& a : m.Type().Attributes())
        names.push_back(value::StringVal(a.Name));
      return Marked(Built(value::TupleVal(std::move(names))), marks);
    }
    // Only maps get this far. Their keys belong to the value and not to the type, so an unknown
    // map has none to list.
    if (!m.IsKnown()) return value::UnknownVal(ret).WithMarks(marks);
    for (const value::Element& e : m.Elements()) names.push_back(e.Key);
    // The element type goes along because an empty vector of names has no element to take it from.
    return Marked(ListOrEmpty(std::move(names), ValueType::String()), marks);
  };
  return MakeRow(std::move(spec));
}

// Position i of an object's tuple type comes from attribute i, while the implementation fills
// position i from element i, so Attributes() and Elements() have to agree in their order.
FunctionPtr MakeValues() {
  value::FunctionSpec spec;
  spec.Params = {Param("mapping", ValueType::Dynamic(), kMarks)};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& t = args[0].Type();
    if (t.IsMap()) return ValueType::List(t.ElementType());
    if (t.IsObject()) {
      std::vector<ValueType> types;
      for (const value::Attribute& a : t.Attributes()) types.push_back(a.Type);
      return ValueType::Tuple(std::move(types));
    }
    return CallError::Plain("values() requires a map as the first argument");
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto [m, marks] = args[0].Unmark();
    std::vector<TypedValue> vals;
    for (const value::Element& e : m.Elements()) vals.push_back(e.Value);
    return Marked(TupleOrList(std::move(vals), ret), marks);
  };
  return MakeRow(std::move(spec));
}

// The type is worked out first, from left to right, with later arguments replacing earlier ones:
// {a = 1, b = 2} and {b = "x"} give an object with a number `a` and a string `b`. The
// implementation then gathers the values in the same order.
FunctionPtr MakeMerge() {
  value::FunctionSpec spec;
  spec.VarParam = Param("maps", ValueType::Dynamic(), kNull | kDynamic | kMarks);
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    if (args.empty()) return ValueType::EmptyObject();
    std::map<std::string, ValueType> attrs;
    bool matching = true;
    bool attrsKnown = true;
    for (const TypedValue& arg : args) {
      const ValueType& t = arg.Type();
      // One argument of unsettled type leaves the result type open; the arguments after it are not
      // checked in this call.
      if (t.IsDynamic()) return ValueType::Dynamic();
      if (!t.IsMap() && !t.IsObject()) {
        return CallError::Plain("arguments must be maps or objects, got " +
                                unicode::Quote(t.FriendlyName()));
      }
      // Stands before the null test, so the type of a null argument still counts here although it
      // adds no attributes.
      if (!(t == args[0].Type())) matching = false;
      if (arg.IsNull()) continue;
      if (t.IsObject()) {
        for (const value::Attribute& a : t.Attributes()) attrs[a.Name] = a.Type;
      } else if (arg.IsKnown()) {
        // When types differ, a map's keys become attributes: a map of numbers with key x merged
        // with {y = "s"} gives an object of number x and string y.
        for (const value::Element& e : arg.Unmark().first.Elements()) {
          attrs[std::string(e.Key.AsString())] = t.ElementType();
        }
      } else {
        // The loop goes on, because the types may yet all match, and then the keys are not needed.
        attrsKnown = false;
      }
    }
    // Must come before the attrsKnown test: equal types settle the result even if some map's keys
    // are unknown. It also keeps maps of one type a map instead of turning them into an object.
    if (matching) return args[0].Type();
    if (!attrsKnown) return ValueType::Dynamic();
    std::vector<value::Attribute> list;
    for (auto& [name, type] : attrs) list.push_back({name, type});
    return ValueType::Object(std::move(list));
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    std::vector<std::pair<std::string, TypedValue>> pairs;
    MarkSet marks;
    for (const TypedValue& arg : args) {
      if (arg.IsNull()) continue;
      auto [m, argMarks] = arg.Unmark();
      marks = marks.Union(argMarks);
      // Repeated keys stay in the vector in argument order. For an object the later pair has to
      // win, as the later type did in ReturnType.
      for (const value::Element& e : m.Elements()) pairs.emplace_back(e.Key.AsString(), e.Value);
    }
    return Marked(MapOrObject(std::move(pairs), ret), marks);
  };
  return MakeRow(std::move(spec));
}

namespace {

// Used by both the type rule and the implementation of zipmap, so a mismatch reads the same
// whichever finds it.
std::string CountMismatch(std::int64_t keys, std::int64_t values) {
  return "number of keys (" + std::to_string(keys) + ") does not match number of values (" +
         std::to_string(values) + ")";
}

std::string NullKey(std::size_t i) {
  return "keys list has null value at index " + std::to_string(i);
}

}  // namespace

// Pairs key i with value i. A list of values gives a map, whose type needs no keys; a tuple gives
// an object, whose type is built from the keys themselves.
FunctionPtr MakeZipMap() {
  value::FunctionSpec spec;
  spec.Params = {Param("keys", ValueType::List(ValueType::String()), kMarks),
                 Param("values", ValueType::Dynamic(), kMarks)};
  spec.ReturnType = [](Args args, const value::CallInfo&) -> TypeResult {
    const ValueType& vt = args[1].Type();
    // Returns without looking at the keys, so for lists the count and null checks are left to the
    // implementation.
    if (vt.IsList()) return ValueType::Map(vt.ElementType());
    if (!vt.IsTuple()) return CallError::Plain("values argument must be a list or tuple value");
    // An object's attribute names must all be known to give its type.
    if (!args[0].IsWhollyKnown()) return ValueType::Dynamic();
    auto types = vt.TupleElementTypes();
    std::vector<TypedValue> keys = args[0].Unmark().first.AsValueSlice();
    if (keys.size() != types.size()) {
      return CallError::Plain(CountMismatch(static_cast<std::int64_t>(keys.size()),
                                            static_cast<std::int64_t>(types.size())));
    }
    std::map<std::string, ValueType> attrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].IsNull()) return CallError::Plain(NullKey(i));
      // A repeated key takes the last type: keys a, b, a over number, string, bool give a bool `a`
      // and a string `b`.
      attrs[std::string(keys[i].Unmark().first.AsString())] = types[i];
    }
    std::vector<value::Attribute> list;
    for (auto& [name, type] : attrs) list.push_back({name, type});
    return ValueType::Object(std::move(list));
  };
  spec.RefineResult = value::RefineResultNotNull();
  spec.Impl = [](Args args, const ValueType& ret, const value::CallInfo&) -> CallResult {
    auto [keys, keyMarks] = args[0].Unmark();
    auto [vals, valMarks] = args[1].Unmark();
    const MarkSet marks = keyMarks.Union(valMarks);
    // Looks inside the list too: a known list with one unknown key cannot be paired either.
    if (!keys.IsWhollyKnown()) return value::UnknownVal(ret).WithMarks(marks);
    std::vector<TypedValue> ks = keys.AsValueSlice();
    std::vector<TypedValue> vs = vals.AsValueSlice();
    if (ks.size() != vs.size()) {
      return CallError::Plain(CountMismatch(static_cast<std::int64_t>(ks.size()),
                                            static_cast<std::int64_t>(vs.size())));
    }
    std::vector<std::pair<std::string, TypedValue>> pairs;
    for (std::size_t i = 0; i < ks.size(); ++i) {
      if (ks[i].IsNull()) return CallError::Plain(NullKey(i));
      auto [k, kMarks] = ks[i].Unmark();
      // The key becomes a plain string that cannot carry marks, so its own marks move to the value
      // beside it.
      pairs.emplace_back(k.AsString(), vs[i].WithMarks(kMarks));
    }
    return Marked(MapOrObject(std::move(pairs), ret), marks);
  };
  return MakeRow(std::move(spec));
}

}  // namespace ovpolicy::stdlib
