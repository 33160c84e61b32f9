// Collection constructors: lists, sets (set order), maps, tuples, objects.

#include <algorithm>
#include <numeric>

#include "unicode/nfc.h"
#include "value/number_key.h"
#include "value/text.h"
#include "value/value.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::MakeContent;
using detail::Pairs;
using detail::ValueAccess;

namespace {

// Checks the no-value and the one-element-type rule, and adapts elements of the dynamic type.
// Returns the element type.
Expected<ValueType> UnifyElements(std::vector<TypedValue*> elems) {
  ValueType et;
  for (TypedValue* e : elems) {
    if (e->IsNoValue()) return Error(std::string(kValueRequired));
    const ValueType& t = e->Type();
    if (t.IsDynamic()) continue;
    if (et.IsNil()) {
      et = t;
    } else if (!(et == t)) {
      return Error(std::string(kSameTypeRequired));
    }
  }
  if (et.IsNil()) return ValueType::Dynamic();
  for (TypedValue* e : elems) {
    if (!e->Type().IsDynamic()) continue;
    TypedValue adapted = e->IsNull() ? NullVal(et) : UnknownVal(et);
    *e = adapted.WithMarks(e->Marks());
  }
  return et;
}

bool TooDeep(int valueDepth, int typeDepth) {
  return valueDepth > kMaxValueDepth || typeDepth > kMaxValueDepth;
}

int MaxDepth(const std::vector<TypedValue>& elems) {
  int d = 0;
  for (const TypedValue& e : elems) d = std::max(d, static_cast<int>(e.Depth()));
  return d;
}

int MaxTypeDepth(const std::vector<TypedValue>& elems) {
  int d = 0;
  for (const TypedValue& e : elems) d = std::max(d, static_cast<int>(e.Type().Depth()));
  return d;
}

// NFC keys; a later duplicate wins; sorted by bytes.
Pairs NormalizePairs(std::vector<std::pair<std::string, TypedValue>> pairs) {
  for (auto& p : pairs) {
    if (MayNeedNfcFast(p.first)) p.first = unicode::Nfc(p.first);
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Pairs out;
  out.reserve(pairs.size());
  for (auto& p : pairs) {
    if (!out.empty() && out.back().first == p.first) {
      out.back().second = std::move(p.second);
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

// ---- Canonical encoding of set elements (deterministic across runs) ----

void Leb128(std::string& out, std::uint64_t n) {
  do {
    std::uint8_t b = n & 0x7f;
    n >>= 7;
    if (n != 0) b |= 0x80;
    out += static_cast<char>(b);
  } while (n != 0);
}

void Canonical(const TypedValue& v, std::string& out) {
  if (!v.IsKnown()) {
    out += '\x06';
    return;
  }
  if (v.IsNull()) {
    out += '\x00';
    return;
  }
  const TypedValue& c = detail::Content(v);
  switch (c.Type().kind()) {
    case TypeKind::Bool:
      out += '\x01';
      out += c.AsBool() ? '\x01' : '\x00';
      return;
    case TypeKind::Number:
      out += '\x02';
      detail::AppendDecimalOrderKey(c.AsNumber(), out);  // ends in a zero byte
      return;
    case TypeKind::String: {
      std::string_view s = c.AsString();
      out += '\x03';
      Leb128(out, s.size());
      out += s;
      return;
    }
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Tuple: {
      const auto& elems = detail::ElementsOf(c);
      out += '\x04';
      Leb128(out, elems.size());
      for (const TypedValue& e : elems) Canonical(e, out);
      return;
    }
    case TypeKind::Map:
    case TypeKind::Object: {
      const auto& pairs = detail::PairsOf(c);
      out += '\x05';
      Leb128(out, pairs.size());
      for (const auto& p : pairs) {
        out += '\x03';
        Leb128(out, p.first.size());
        out += p.first;
        Canonical(p.second, out);
      }
      return;
    }
    default:  // capsules: no order of their own
      out += '\x07';
      return;
  }
}

}  // namespace

std::string CanonicalKey(const TypedValue& v) {
  if (!v.IsWhollyKnown()) throw MisuseError("CanonicalKey of a value that is not wholly known");
  std::string out;
  Canonical(v, out);
  return out;
}

Expected<TypedValue> ListVal(std::vector<TypedValue> elems) {
  if (elems.empty()) return ListValEmpty(ValueType::Dynamic());
  std::vector<TypedValue*> ptrs;
  ptrs.reserve(elems.size());
  for (TypedValue& e : elems) ptrs.push_back(&e);
  Expected<ValueType> et = UnifyElements(std::move(ptrs));
  if (!et) return et.error();
  if (TooDeep(1 + MaxDepth(elems), 1 + et->Depth())) return Error(std::string(kNestedTooDeeply));
  return MakeContent(ValueType::List(*et), std::move(elems));
}

TypedValue ListValEmpty(const ValueType& elem) {
  return MakeContent(ValueType::List(elem.WithoutOptionalAttributes()), std::vector<TypedValue>());
}

Expected<TypedValue> SetVal(std::vector<TypedValue> elems) {
  if (elems.empty()) return SetValEmpty(ValueType::Dynamic());
  std::vector<TypedValue*> ptrs;
  ptrs.reserve(elems.size());
  for (TypedValue& e : elems) ptrs.push_back(&e);
  Expected<ValueType> etx = UnifyElements(std::move(ptrs));
  if (!etx) return etx.error();
  const ValueType et = *etx;
  if (TooDeep(1 + MaxDepth(elems), 1 + et.Depth())) return Error(std::string(kNestedTooDeeply));

  // Elements never carry marks: hoist them onto the set.
  std::vector<Mark> hoisted;
  for (TypedValue& e : elems) {
    if (!e.ContainsMarked()) continue;
    auto [plain, marks] = e.UnmarkDeep();
    for (const Mark& m : marks.items()) hoisted.push_back(m);
    e = std::move(plain);
  }

  std::vector<TypedValue> known, unknown;
  bool hasNull = false;
  known.reserve(elems.size());
  for (TypedValue& e : elems) {
    if (!e.IsKnown()) {
      unknown.push_back(std::move(e));
    } else if (e.IsNull()) {
      hasNull = true;
    } else {
      known.push_back(std::move(e));
    }
  }

  std::vector<TypedValue> ordered;
  ordered.reserve(known.size() + unknown.size() + 1);
  const TypeKind kind = et.kind();
  auto mergeRun = [&](auto begin, auto end, auto&& valueOf, bool byHook) {
    // [begin, end) compare equal in the sort; merge the wholly known equal ones.
    std::size_t first = ordered.size();
    for (auto it = begin; it != end; ++it) {
      const TypedValue& v = valueOf(*it);
      bool merged = false;
      if (v.IsWhollyKnown()) {
        for (std::size_t i = first; i < ordered.size() && !merged; ++i) {
          if (!ordered[i].IsWhollyKnown()) continue;
          merged = byHook ? Equals(ordered[i], v).True() : true;
        }
      }
      if (!merged) ordered.push_back(v);
    }
  };
  if (kind == TypeKind::String) {
    std::vector<std::pair<std::string_view, std::size_t>> keys;
    keys.reserve(known.size());
    for (std::size_t i = 0; i < known.size(); ++i) keys.emplace_back(known[i].AsString(), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i == 0 || keys[i].first != keys[i - 1].first) ordered.push_back(known[keys[i].second]);
    }
  } else if (kind == TypeKind::Number) {
    std::vector<Number> nums;
    nums.reserve(known.size());
    for (const TypedValue& v : known) nums.push_back(v.AsNumber());
    std::vector<std::size_t> idx(known.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(),
                     [&](std::size_t a, std::size_t b) { return nums[a].Compare(nums[b]) < 0; });
    for (std::size_t i = 0; i < idx.size();) {
      std::size_t j = i + 1;
      while (j < idx.size() && nums[idx[j]] == nums[idx[i]]) ++j;
      ordered.push_back(known[idx[i]]);
      i = j;
    }
  } else if (kind == TypeKind::Bool) {
    bool f = false, t = false;
    for (const TypedValue& v : known) (v.AsBool() ? t : f) = true;
    if (f) ordered.push_back(False());
    if (t) ordered.push_back(True());
  } else {
    const bool hook = detail::TypeHasCapsule(et);
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(known.size());
    for (std::size_t i = 0; i < known.size(); ++i) {
      std::string k;
      Canonical(known[i], k);
      keys.emplace_back(std::move(k), i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keys.size();) {
      std::size_t j = i + 1;
      while (j < keys.size() && keys[j].first == keys[i].first) ++j;
      mergeRun(keys.begin() + static_cast<std::ptrdiff_t>(i),
               keys.begin() + static_cast<std::ptrdiff_t>(j),
               [&](const auto& k) -> const TypedValue& { return known[k.second]; }, hook);
      i = j;
    }
  }
  for (TypedValue& u : unknown) ordered.push_back(std::move(u));
  if (hasNull) ordered.push_back(NullVal(et));
  TypedValue set = MakeContent(ValueType::Set(et), std::move(ordered));
  return set.WithMarks(MarkSet(std::move(hoisted)));
}

TypedValue SetValEmpty(const ValueType& elem) {
  return MakeContent(ValueType::Set(elem.WithoutOptionalAttributes()), std::vector<TypedValue>());
}

Expected<TypedValue> MapVal(std::vector<std::pair<std::string, TypedValue>> pairs) {
  if (pairs.empty()) return MapValEmpty(ValueType::Dynamic());
  Pairs sorted = NormalizePairs(std::move(pairs));
  std::vector<TypedValue*> ptrs;
  ptrs.reserve(sorted.size());
  int depth = 0;
  for (auto& p : sorted) {
    ptrs.push_back(&p.second);
    depth = std::max(depth, static_cast<int>(p.second.Depth()));
  }
  Expected<ValueType> et = UnifyElements(std::move(ptrs));
  if (!et) return et.error();
  if (TooDeep(1 + depth, 1 + et->Depth())) return Error(std::string(kNestedTooDeeply));
  return MakeContent(ValueType::Map(*et), std::move(sorted));
}

TypedValue MapValEmpty(const ValueType& elem) {
  return MakeContent(ValueType::Map(elem.WithoutOptionalAttributes()), Pairs());
}

Expected<TypedValue> TupleVal(std::vector<TypedValue> elems) {
  if (elems.empty()) return EmptyTupleVal();
  if (TooDeep(1 + MaxDepth(elems), 1 + MaxTypeDepth(elems))) {
    return Error(std::string(kNestedTooDeeply));
  }
  std::vector<ValueType> types;
  types.reserve(elems.size());
  for (const TypedValue& e : elems) types.push_back(e.Type());
  return MakeContent(detail::TupleTypeOfValues(std::move(types)), std::move(elems));
}

const TypedValue& EmptyTupleVal() {
  static const TypedValue v = MakeContent(ValueType::EmptyTuple(), std::vector<TypedValue>());
  return v;
}

Expected<TypedValue> ObjectVal(std::vector<std::pair<std::string, TypedValue>> attrs) {
  if (attrs.empty()) return EmptyObjectVal();
  Pairs sorted = NormalizePairs(std::move(attrs));
  int depth = 0, typeDepth = 0;
  std::vector<Attribute> types;
  types.reserve(sorted.size());
  for (const auto& p : sorted) {
    depth = std::max(depth, static_cast<int>(p.second.Depth()));
    typeDepth = std::max(typeDepth, static_cast<int>(p.second.Type().Depth()));
    types.push_back({p.first, p.second.Type()});
  }
  if (TooDeep(1 + depth, 1 + typeDepth)) return Error(std::string(kNestedTooDeeply));
  return MakeContent(detail::ObjectTypeOfValues(std::move(types)), std::move(sorted));
}

const TypedValue& EmptyObjectVal() {
  static const TypedValue v = MakeContent(ValueType::EmptyObject(), Pairs());
  return v;
}

Expected<TypedValue> ListValOrTuple(std::vector<TypedValue> elems) {
  if (elems.empty()) return EmptyTupleVal();
  std::vector<TypedValue> copy = elems;
  Expected<TypedValue> list = ListVal(std::move(copy));
  if (list) return list;
  return TupleVal(std::move(elems));
}

namespace detail {

std::pair<std::int64_t, std::int64_t> SetKnownAndOthers(const TypedValue& content) {
  std::int64_t k = 0, u = 0;
  for (const TypedValue& e : ElementsOf(content)) (e.IsWhollyKnown() ? k : u) += 1;
  return {k, u};
}

}  // namespace detail

}  // namespace ovpolicy::value
