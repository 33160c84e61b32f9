// Collection constructors: lists, sets (set order), maps, tuples, objects.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string_view>
#include <variant>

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
// `get` gives the element of each item of `items`. Returns the element type.
template <class Items, class Get>
Expected<ValueType> UnifyElements(Items& items, Get get) {
  const ValueType* first = nullptr;  // the type of the first element not of the dynamic type
  bool anyDynamic = false;
  for (auto& item : items) {
    const TypedValue& e = get(item);
    if (e.IsNoValue()) return Error(std::string(kValueRequired));
    const ValueType& t = e.Type();
    if (t.IsDynamic()) {
      anyDynamic = true;
      continue;
    }
    if (first == nullptr) {
      first = &t;
    } else if (!first->SameNode(t) && !(*first == t)) {
      return Error(std::string(kSameTypeRequired));
    }
  }
  if (first == nullptr) return ValueType::Dynamic();
  ValueType et = *first;
  if (!anyDynamic) return et;
  for (auto& item : items) {
    TypedValue& e = get(item);
    if (!e.Type().IsDynamic()) continue;
    TypedValue adapted = e.IsNull() ? NullVal(et) : UnknownVal(et);
    e = adapted.WithMarks(e.Marks());
  }
  return et;
}

// The same for a list of elements.
Expected<ValueType> UnifyElements(std::vector<TypedValue>& elems) {
  return UnifyElements(elems, [](TypedValue& e) -> TypedValue& { return e; });
}

// The bytes of a known, unmarked string element.
std::string_view StringBytes(const TypedValue& v) { return ValueAccess::StringBytes(v); }

// Sorts known, unmarked strings by their bytes and drops repeats, in place. Strings with the
// same bytes are the same value, so the order among equal ones does not matter. The sort runs
// over small keys that say where each element's bytes are, so a comparison reads the bytes and
// nothing else; the elements then move into key order. Besides `elems` it needs only the keys,
// so large sets take no fresh memory for lists of their elements.
void SortStrings(std::vector<TypedValue>& elems) {
  // The first 16 bytes (zero-padded, most significant first) decide most comparisons without
  // reading the element; the rest is read only when they tie.
  struct Key {
    std::uint64_t head[2];
    const char* data;
    std::uint32_t size;
    std::uint32_t index;
  };
  auto less = [](const Key& a, const Key& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    if (a.size <= 16 || b.size <= 16) return a.size < b.size;
    return std::string_view(a.data + 16, a.size - 16) < std::string_view(b.data + 16, b.size - 16);
  };
  auto same = [](const Key& a, const Key& b) {
    return a.head[0] == b.head[0] && a.head[1] == b.head[1] && a.size == b.size &&
           (a.size <= 16 || std::memcmp(a.data + 16, b.data + 16, a.size - 16) == 0);
  };
  bool small = elems.size() < UINT32_MAX;
  for (std::size_t i = 0; small && i < elems.size(); ++i) {
    small = StringBytes(elems[i]).size() < UINT32_MAX;
  }
  if (!small) {  // beyond what the keys hold: sort the elements themselves
    auto bytesLess = [](const TypedValue& a, const TypedValue& b) {
      return StringBytes(a) < StringBytes(b);
    };
    auto bytesSame = [](const TypedValue& a, const TypedValue& b) {
      return StringBytes(a) == StringBytes(b);
    };
    std::sort(elems.begin(), elems.end(), bytesLess);
    elems.erase(std::unique(elems.begin(), elems.end(), bytesSame), elems.end());
    return;
  }
  const auto n = static_cast<std::uint32_t>(elems.size());
  // The keys live in a list each thread reuses (up to kKeptKeys of them), so building set
  // after set takes no fresh pages for them.
  constexpr std::size_t kKeptKeys = std::size_t{1} << 17;  // 4 MiB
  thread_local std::vector<Key> reused;
  std::vector<Key>& keys = reused;
  keys.clear();
  keys.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string_view t = StringBytes(elems[i]);
    Key k{{0, 0}, t.data(), static_cast<std::uint32_t>(t.size()), i};
    for (std::size_t b = 0; b < 16 && b < t.size(); ++b) {
      k.head[b / 8] |= std::uint64_t{static_cast<unsigned char>(t[b])} << (56 - 8 * (b % 8));
    }
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end(), less);
  // Place i takes the element at keys[i].index: follow each cycle of moves once, marking the
  // places done by pointing their keys at themselves.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (keys[i].index == i) continue;
    TypedValue first = std::move(elems[i]);
    std::uint32_t j = i;
    for (;;) {
      const std::uint32_t from = keys[j].index;
      keys[j].index = j;
      if (from == i) {
        elems[j] = std::move(first);
        break;
      }
      elems[j] = std::move(elems[from]);
      j = from;
    }
  }
  // Keep the first of each run of equal bytes. A repeat that is overwritten here lies before
  // every key still compared, so no key read below points into a freed element.
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i > 0 && same(keys[i], keys[i - 1])) continue;
    if (kept != i) elems[kept] = std::move(elems[i]);
    ++kept;
  }
  elems.resize(kept);
  keys.clear();
  if (keys.capacity() > kKeptKeys) keys.shrink_to_fit();
}

bool TooDeep(int valueDepth, int typeDepth) {
  return valueDepth > kMaxValueDepth || typeDepth > kMaxValueDepth;
}

int MaxDepth(const std::vector<TypedValue>& elems) {
  int d = 0;
  for (const TypedValue& e : elems) d = std::max(d, static_cast<int>(e.Depth()));
  return d;
}

// NFC keys; a later duplicate wins; sorted by bytes.
Pairs NormalizePairs(std::vector<std::pair<std::string, TypedValue>> pairs) {
  bool ordered = true;  // strictly ascending: nothing to sort or merge
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto& p = pairs[i];
    if (MayNeedNfcFast(p.first)) p.first = unicode::Nfc(p.first);
    if (i > 0 && ordered && !(pairs[i - 1].first < p.first)) ordered = false;
  }
  if (ordered) return pairs;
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
  switch (c.Type().Kind()) {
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

// The object or tuple types made last on this thread from values' own types. A structure
// whose names and value type nodes are those of one made before (a context's locals, a mock's
// attributes, case after case) takes that type instead of building an equal one.
// Thread-safety: one per thread; the types it holds are immutable and shareable.
class RecentTypes {
 public:
  /// A kept type that `matches` accepts, or null.
  template <class Matches>
  const ValueType* Find(Matches matches) const {
    for (const ValueType& t : types_) {
      if (!t.IsNil() && matches(t)) return &t;
    }
    return nullptr;
  }
  /// Keeps `t` in place of the oldest.
  void Add(const ValueType& t) {
    types_[next_] = t;
    next_ = (next_ + 1) % kKept;
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::array<ValueType, kKept> types_;
  std::size_t next_ = 0;
};

thread_local RecentTypes recentObjectTypes;
thread_local RecentTypes recentTupleTypes;

// The object type of `sorted` (normalised and in name order).
ValueType ObjectTypeOf(const Pairs& sorted) {
  auto same = [&](const ValueType& t) {
    std::span<const Attribute> attrs = t.Attributes();
    if (attrs.size() != sorted.size()) return false;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (!attrs[i].Type.SameNode(sorted[i].second.Type()) || attrs[i].Name != sorted[i].first) {
        return false;
      }
    }
    return true;
  };
  if (const ValueType* kept = recentObjectTypes.Find(same)) return *kept;
  std::vector<Attribute> types;
  types.reserve(sorted.size());
  for (const auto& p : sorted) types.push_back({p.first, p.second.Type()});
  ValueType t = detail::ObjectTypeOfValues(std::move(types));
  recentObjectTypes.Add(t);
  return t;
}

// The tuple type of `elems`.
ValueType TupleTypeOf(const std::vector<TypedValue>& elems) {
  auto same = [&](const ValueType& t) {
    std::span<const ValueType> types = t.TupleElementTypes();
    if (types.size() != elems.size()) return false;
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (!types[i].SameNode(elems[i].Type())) return false;
    }
    return true;
  };
  if (const ValueType* kept = recentTupleTypes.Find(same)) return *kept;
  std::vector<ValueType> types;
  types.reserve(elems.size());
  for (const TypedValue& e : elems) types.push_back(e.Type());
  ValueType t = detail::TupleTypeOfValues(std::move(types));
  recentTupleTypes.Add(t);
  return t;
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
  Expected<ValueType> et = UnifyElements(elems);
  if (!et) return et.error();
  if (TooDeep(1 + MaxDepth(elems), 1 + et->Depth())) return Error(std::string(kNestedTooDeeply));
  return MakeContent(ValueType::List(*et), std::move(elems));
}

TypedValue ListValEmpty(const ValueType& elem) {
  return MakeContent(ValueType::List(elem.WithoutOptionalAttributes()), std::vector<TypedValue>());
}

Expected<TypedValue> SetVal(std::vector<TypedValue> elems) {
  if (elems.empty()) return SetValEmpty(ValueType::Dynamic());
  Expected<ValueType> etx = UnifyElements(elems);
  if (!etx) return etx.error();
  const ValueType et = *etx;
  if (TooDeep(1 + MaxDepth(elems), 1 + et.Depth())) return Error(std::string(kNestedTooDeeply));

  // Elements never carry marks: hoist them onto the set.
  std::vector<Mark> hoisted;
  for (TypedValue& e : elems) {
    if (!e.ContainsMarked()) continue;
    auto [plain, marks] = e.UnmarkDeep();
    for (const Mark& m : marks.Items()) hoisted.push_back(m);
    e = std::move(plain);
  }

  // The known elements move to the front of `elems`, in their order, so that large sets need no
  // second list of them; unknowns keep their order in a list of their own.
  std::vector<TypedValue> unknown;
  bool hasNull = false;
  std::size_t knownCount = 0;
  for (TypedValue& e : elems) {
    if (!e.IsKnown()) {
      unknown.push_back(std::move(e));
    } else if (e.IsNull()) {
      hasNull = true;
    } else {
      if (&e != &elems[knownCount]) elems[knownCount] = std::move(e);
      ++knownCount;
    }
  }
  elems.resize(knownCount);
  std::vector<TypedValue>& known = elems;

  std::vector<TypedValue> ordered;
  const TypeKind kind = et.Kind();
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
    SortStrings(known);
    ordered = std::move(known);
  } else if (kind == TypeKind::Number) {
    ordered.reserve(known.size() + unknown.size() + 1);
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
    ordered.reserve(2 + unknown.size() + 1);
    bool f = false, t = false;
    for (const TypedValue& v : known) (v.AsBool() ? t : f) = true;
    if (f) ordered.push_back(False());
    if (t) ordered.push_back(True());
  } else {
    ordered.reserve(known.size() + unknown.size() + 1);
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
      mergeRun(
          keys.begin() + static_cast<std::ptrdiff_t>(i),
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
  int depth = 0;
  for (const auto& p : sorted) depth = std::max(depth, static_cast<int>(p.second.Depth()));
  Expected<ValueType> et = UnifyElements(sorted, [](auto& p) -> TypedValue& { return p.second; });
  if (!et) return et.error();
  if (TooDeep(1 + depth, 1 + et->Depth())) return Error(std::string(kNestedTooDeeply));
  return MakeContent(ValueType::Map(*et), std::move(sorted));
}

TypedValue MapValEmpty(const ValueType& elem) {
  return MakeContent(ValueType::Map(elem.WithoutOptionalAttributes()), Pairs());
}

Expected<TypedValue> TupleVal(std::vector<TypedValue> elems) {
  if (elems.empty()) return EmptyTupleVal();
  // One pass gathers both depths.
  int depth = 0, typeDepth = 0;
  for (const TypedValue& e : elems) {
    depth = std::max(depth, static_cast<int>(e.Depth()));
    typeDepth = std::max(typeDepth, static_cast<int>(e.Type().Depth()));
  }
  if (TooDeep(1 + depth, 1 + typeDepth)) return Error(std::string(kNestedTooDeeply));
  ValueType type = TupleTypeOf(elems);
  return MakeContent(std::move(type), std::move(elems));
}

const TypedValue& EmptyTupleVal() {
  static const TypedValue v = MakeContent(ValueType::EmptyTuple(), std::vector<TypedValue>());
  return v;
}

Expected<TypedValue> ObjectVal(std::vector<std::pair<std::string, TypedValue>> attrs) {
  if (attrs.empty()) return EmptyObjectVal();
  Pairs sorted = NormalizePairs(std::move(attrs));
  int depth = 0, typeDepth = 0;
  for (const auto& p : sorted) {
    depth = std::max(depth, static_cast<int>(p.second.Depth()));
    typeDepth = std::max(typeDepth, static_cast<int>(p.second.Type().Depth()));
  }
  if (TooDeep(1 + depth, 1 + typeDepth)) return Error(std::string(kNestedTooDeeply));
  ValueType type = ObjectTypeOf(sorted);
  return MakeContent(std::move(type), std::move(sorted));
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
