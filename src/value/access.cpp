// Index, attribute and length access, and element iteration.

#include <algorithm>
#include <limits>

#include "unicode/nfc.h"
#include "value/attrs_in_place.h"
#include "value/text.h"
#include "value/value.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::Content;
using detail::ElementsOf;
using detail::PairsOf;

namespace {

// Reads parts out of a value: by key, by attribute name, by size and by iteration. Index,
// HasIndex, GetAttr and Length settle null and unknown input first, then read the stored pairs or
// elements and put the container's marks on the result. AttrInPlace and IndexInPlace return
// pointers into the value instead, and refuse marked input because a pointer cannot carry extra
// marks. Both groups find names through FindPair and positions through Position, so they agree on
// what a key means.
[[noreturn]] void Misuse(const std::string& what) { throw MisuseError(what); }

MarkSet BothMarks(const TypedValue& a, const TypedValue& b) { return a.Marks().Union(b.Marks()); }

// The pair named exactly `key` among `pairs` (sorted by name), or null.
// Whether `a` and `b` are the same bytes; lengths and first bytes settle most comparisons of
// short names, and the bytes of a short name are compared in place, without a call.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a[0] != b[0]) return false;
  constexpr std::size_t kShort = 16;
  if (a.size() > kShort) return a.substr(1) == b.substr(1);
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// More than four pairs are searched by halving, which finds names only if `pairs` is in byte
// order. The result points into `pairs` and lives no longer than they do.
const TypedValue* FindPairAsGiven(const detail::Pairs& pairs, std::string_view key) {
  // A few are scanned, comparing lengths first; most objects that expressions read are small.
  constexpr std::size_t kFew = 4;
  if (pairs.size() <= kFew) {
    for (const auto& p : pairs) {
      if (SameKey(p.first, key)) return &p.second;
    }
    return nullptr;
  }
  auto it = std::lower_bound(pairs.begin(), pairs.end(), key,
                             [](const auto& p, std::string_view k) { return p.first < k; });
  // The search stops at the first name not less than `key`: among a, b, c, d, e the key "bb" stops
  // at c, so the names must still be compared.
  if (it == pairs.end() || it->first != key) return nullptr;
  return &it->second;
}

// The pair whose name is `key` in NFC. Names are stored in NFC, so a key found as given is in
// NFC already: its NFC form is worked out only when it is not found so.
const TypedValue* FindPair(const detail::Pairs& pairs, std::string_view key) {
  if (const TypedValue* found = FindPairAsGiven(pairs, key)) return found;
  if (!MayNeedNfcFast(key)) return nullptr;
  const std::string normal = unicode::Nfc(key);
  // The same bytes would only repeat the search that just failed.
  if (normal == key) return nullptr;
  return FindPairAsGiven(pairs, normal);
}

// The position a known, non-null number key names in [0, size), if any.
std::optional<std::size_t> Position(const TypedValue& key, std::size_t size) {
  const TypedValue& k = Content(key);
  if (!k.IsKnown() || k.IsNull()) return std::nullopt;
  if (k.Type().Kind() != TypeKind::Number) return std::nullopt;
  Number n = k.AsNumber();
  if (!n.IsWhole()) return std::nullopt;
  // A number too large for 64 bits is clamped, not wrapped, so it fails the range test instead of
  // turning into a small position. With size 3, keys 0 to 2 pass while -1, 3 and 1e30 give none.
  std::int64_t i = n.ToInt64Saturating();
  if (i < 0 || static_cast<std::uint64_t>(i) >= size) return std::nullopt;
  return static_cast<std::size_t>(i);
}

TypedValue UnknownNumberLength(std::int64_t lo, std::int64_t hi) {
  RefinementBuilder b(UnknownVal(ValueType::Number()));
  b.NotNull().NumberLowerBound(Number::FromInt64(lo), true);
  if (hi != std::numeric_limits<std::int64_t>::max()) {
    b.NumberUpperBound(Number::FromInt64(hi), true);
  }
  return b.Build().value();
}

}  // namespace

TypedValue TypedValue::Index(const TypedValue& key) const {
  const ValueType& t = Type();
  // Taken before any early return, so that unknown results carry the marks of both the value and
  // the key.
  MarkSet marks = BothMarks(*this, key);
  if (IsNoValue() || (IsKnown() && IsNull())) Misuse("Index on a null value");
  if (!(t.IsList() || t.IsMap() || t.IsTuple() || t.IsDynamic())) {
    Misuse("Index on a value of type " + t.FriendlyName());
  }
  if (!IsKnown() || !key.IsKnown()) {
    // Each tuple position has its own type: for an unknown tuple of string and number, key 1 gives
    // an unknown number. An unknown key, or one outside an unknown tuple, leaves the type open.
    if (t.IsTuple()) {
      if (key.IsKnown()) {
        if (auto pos = Position(key, t.TupleElementTypes().size())) {
          return UnknownVal(t.TupleElementTypes()[*pos]).WithMarks(marks);
        }
      }
      return DynamicVal().WithMarks(marks);
    }
    if (t.IsDynamic()) return DynamicVal().WithMarks(marks);
    return UnknownVal(t.ElementType()).WithMarks(marks);
  }
  const TypedValue& c = Content(*this);
  if (t.IsMap()) {
    const TypedValue& k = Content(key);
    if (k.IsNull() || k.Type().Kind() != TypeKind::String)
      Misuse("Index of a map with a non-string key");
    const TypedValue* e = FindPair(PairsOf(c), k.AsString());
    if (e == nullptr) Misuse("Index of a map with a missing key");
    return e->WithMarks(marks);
  }
  const auto& elems = ElementsOf(c);
  auto pos = Position(key, elems.size());
  if (!pos) Misuse("Index with a key that is not a position in range");
  return elems[*pos].WithMarks(marks);
}

// Unlike Index, this answers false for a null value or an unsuitable key; the no-value still
// throws.
TypedValue TypedValue::HasIndex(const TypedValue& key) const {
  MarkSet marks = BothMarks(*this, key);
  const ValueType& t = Type();
  if (IsNoValue()) Misuse("HasIndex on the no-value");
  if (t.IsSet()) {
    // Membership compares whole elements, so an unknown part at any depth can change the answer.
    // For the other kinds it is enough that the key and the outer value are known.
    if (!IsWhollyKnown() || !key.IsWhollyKnown())
      return UnknownVal(ValueType::Bool()).WithMarks(marks);
  } else if (!IsKnown() || !key.IsKnown()) {
    return UnknownVal(ValueType::Bool()).WithMarks(marks);
  }
  if (IsNull() || key.IsNoValue()) return False().WithMarks(marks);
  const TypedValue& c = Content(*this);
  const TypedValue& k = Content(key);
  bool found = false;
  switch (t.Kind()) {
    case TypeKind::List:
    case TypeKind::Tuple:
      found = !k.IsNull() && k.Type().Kind() == TypeKind::Number &&
              Position(k, ElementsOf(c).size()).has_value();
      break;
    case TypeKind::Map:
      found = !k.IsNull() && k.Type().Kind() == TypeKind::String &&
              FindPair(PairsOf(c), k.AsString()) != nullptr;
      break;
    case TypeKind::Set: {
      // Set elements are stored without marks, so the key is stripped at every depth before it is
      // compared.
      TypedValue plain = key.UnmarkDeep().first;
      if (!(plain.Type() == t.ElementType()) && !plain.IsNull()) break;
      for (const TypedValue& e : ElementsOf(c)) {
        if (Equals(e, plain).True()) {
          found = true;
          break;
        }
      }
      break;
    }
    // Objects end here with false even for a name they have, in line with Index, which does not
    // take objects.
    default: break;
  }
  return BoolVal(found).WithMarks(marks);
}

// A known object gives the stored value, an unknown one an unknown of the attribute's declared
// type. A missing name, a null object and any non-object reach the throw at the end.
TypedValue TypedValue::GetAttr(std::string_view name) const {
  const ValueType& t = Type();
  if (t.IsObject() && IsKnown() && !IsNull()) {
    const TypedValue* e = FindPair(PairsOf(Content(*this)), name);
    if (e != nullptr) return IsMarked() ? e->WithMarks(Marks()) : *e;
  } else if (t.IsObject() && !IsKnown()) {
    if (const ValueType* at = t.AttributeType(name)) return UnknownVal(*at).WithMarks(Marks());
  }
  Misuse("GetAttr of a missing attribute on a value of type " + t.FriendlyName());
}

std::span<const std::pair<std::string, TypedValue>> AttrsInPlace(const TypedValue& v) {
  // A marked value gives nothing, since the caller would read the attributes without learning of
  // the marks.
  if (!v.IsKnown() || v.IsNull() || v.IsMarked()) return {};
  const TypeKind k = v.Kind();
  if (k != TypeKind::Object && k != TypeKind::Map) return {};
  return PairsOf(v);
}

// Null means either that the value cannot be read in place or that the name is absent; the caller
// cannot tell which. `node_` is read only after `tag_` says there is a node.
const TypedValue* TypedValue::AttrInPlace(std::string_view name) const {
  if (tag_ != kNode || node_->State != detail::State::Known || IsMarked()) return nullptr;
  const TypeKind k = Type().Kind();
  if (k != TypeKind::Object && k != TypeKind::Map) return nullptr;
  return FindPair(PairsOf(*this), name);
}

// Takes objects as well as maps, which Index does not. The key must be unmarked too, because its
// marks would belong on the result.
const TypedValue* TypedValue::IndexInPlace(const TypedValue& key) const {
  if (tag_ != kNode || node_->State != detail::State::Known || IsMarked()) return nullptr;
  if (!key.IsKnown() || key.IsNull() || key.IsMarked()) return nullptr;
  const TypeKind k = Type().Kind();
  const TypeKind keyKind = key.Type().Kind();
  if (k == TypeKind::Map || k == TypeKind::Object) {
    return keyKind == TypeKind::String ? FindPair(PairsOf(*this), key.AsString()) : nullptr;
  }
  if ((k != TypeKind::List && k != TypeKind::Tuple) || keyKind != TypeKind::Number) return nullptr;
  const auto& elems = ElementsOf(*this);
  auto pos = Position(key, elems.size());
  return pos ? &elems[*pos] : nullptr;
}

TypedValue TypedValue::Length() const {
  const ValueType& t = Type();
  const MarkSet& marks = Marks();
  if (IsNoValue() || (IsKnown() && IsNull())) Misuse("Length of a null value");
  if (!IsKnown()) {
    // The type alone fixes the size of a tuple or object, so an unknown tuple of two elements has
    // the known length 2.
    if (t.IsTuple()) {
      return NumberIntVal(static_cast<std::int64_t>(t.TupleElementTypes().size())).WithMarks(marks);
    }
    if (t.IsObject()) {
      return NumberIntVal(static_cast<std::int64_t>(t.Attributes().size())).WithMarks(marks);
    }
    if (t.IsDynamic()) return RefineNotNull(UnknownVal(ValueType::Number())).WithMarks(marks);
    if (!t.IsCollection()) Misuse("Length of a value of type " + t.FriendlyName());
    ValueRange r = Range();
    return UnknownNumberLength(r.LengthLowerBound(), r.LengthUpperBound()).WithMarks(marks);
  }
  const TypedValue& c = Content(*this);
  if (t.IsSet() && !IsWhollyKnown()) {
    auto [k, u] = detail::SetKnownAndOthers(c);
    // Elements not wholly known may turn out equal to each other or to known ones. With 2 known
    // and 3 others the length is 2 to 5; with 3 others alone it is 1 to 3.
    std::int64_t lo = std::max<std::int64_t>(k, u > 0 ? 1 : 0);
    return UnknownNumberLength(lo, k + u).WithMarks(marks);
  }
  return NumberIntVal(LengthInt()).WithMarks(marks);
}

// Counts what is stored and leaves marks out, so a set of 2 known and 3 unknown elements gives 5
// where Length gives a range.
std::int64_t TypedValue::LengthInt() const {
  // Element and pair forms are held only by known, non-null collections: their size answers
  // without the type.
  if (const detail::ValueNode* n = detail::ContentNode(*this); n != nullptr) {
    if (n->Form == detail::kElements) {
      return static_cast<std::int64_t>(detail::PayloadAs<detail::kElements>(n).size());
    }
    if (n->Form == detail::kPairs) {
      return static_cast<std::int64_t>(detail::PayloadAs<detail::kPairs>(n).size());
    }
  }
  const ValueType& t = Type();
  if (!IsKnown() || IsNull() || !t.CanIterate()) Misuse("LengthInt needs a known collection");
  const TypedValue& c = Content(*this);
  if (t.IsMap() || t.IsObject()) return static_cast<std::int64_t>(PairsOf(c).size());
  return static_cast<std::int64_t>(ElementsOf(c).size());
}

ElementRange::ElementRange(TypedValue collection) {
  if (!collection.IsKnown() || collection.IsNull() || !collection.Type().CanIterate()) {
    throw MisuseError("iteration needs a known, non-null collection");
  }
  marks_ = collection.Marks();
  // Set before `items_`, which points into the elements that `content_` holds.
  content_ = Content(collection);
  kind_ = content_.Type().Kind();
  if (kind_ == TypeKind::Map || kind_ == TypeKind::Object) {
    size_ = PairsOf(content_).size();
  } else {
    const std::vector<TypedValue>& elems = ElementsOf(content_);
    items_ = elems.data();
    size_ = elems.size();
  }
}

// `i` must be below the size, as nothing checks it here. The key is the name for a map or object
// and the position for a list or tuple; a set has neither, so its element serves as both key and
// value.
Element ElementRange::AtSlow(std::size_t i) const {
  const TypeKind kind = kind_;
  if (kind == TypeKind::Map || kind == TypeKind::Object) {
    const auto& p = PairsOf(content_)[i];
    return {StringVal(p.first), marks_.empty() ? p.second : p.second.WithMarks(marks_)};
  }
  const TypedValue& e = items_[i];
  TypedValue v = marks_.empty() ? e : e.WithMarks(marks_);
  if (kind == TypeKind::Set) return {v, v};
  return {NumberIntVal(static_cast<std::int64_t>(i)), std::move(v)};
}

ElementRange TypedValue::Elements() const { return ElementRange(*this); }

// Goes through ElementRange, so unknown, null and non-iterable values throw, and each element
// takes the collection's marks. A map gives its values in name order, without the names.
std::vector<TypedValue> TypedValue::AsValueSlice() const {
  ElementRange r(*this);
  std::vector<TypedValue> out;
  out.reserve(r.size());
  for (Element e : r) out.push_back(std::move(e.Value));
  return out;
}

std::vector<std::pair<std::string, TypedValue>> TypedValue::AsValueMap() const {
  const ValueType& t = Type();
  if (!(t.IsMap() || t.IsObject()) || !IsKnown() || IsNull()) {
    throw MisuseError("AsValueMap needs a known map or object");
  }
  std::vector<std::pair<std::string, TypedValue>> out;
  const MarkSet& marks = Marks();
  for (const auto& p : PairsOf(Content(*this)))
    out.emplace_back(p.first, p.second.WithMarks(marks));
  return out;
}

}  // namespace ovpolicy::value
