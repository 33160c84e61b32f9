// The MessagePack reader: one pass over the bytes, front to back, against the wire type.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "value/convert.h"
#include "value/msgpack.h"
#include "value/msgpack_path.h"
#include "value/refine.h"
#include "value/text.h"
#include "value/type_json.h"
#include "value/value_node.h"

namespace ovpolicy::value {

namespace {

constexpr std::string_view kEndOfData = "unexpected end of msgpack data";
// Put by `BodyError` before errors that arise inside a refinement body, to tell them from errors
// in the outer item.
constexpr std::string_view kBodyPrefix = "failed to decode msgpack extension body: ";

std::string Hex2(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

std::string InvalidCode(std::uint8_t c) { return "invalid msgpack code " + Hex2(c); }

// The family of one leading byte.
enum class Family { Nil, Bool, Int, Float, Str, Bin, Array, Map, Ext, Invalid };

// The ranges are tested in rising order, so each test needs just its upper bound: 0x85 fails the
// first and is a map by the second. After the switch, 0xc1 is the one byte left as Invalid.
Family FamilyOf(std::uint8_t c) {
  if (c <= 0x7f || c >= 0xe0) return Family::Int;
  if (c <= 0x8f) return Family::Map;
  if (c <= 0x9f) return Family::Array;
  if (c <= 0xbf) return Family::Str;
  switch (c) {
    case 0xc0: return Family::Nil;
    case 0xc2:
    case 0xc3: return Family::Bool;
    case 0xc4:
    case 0xc5:
    case 0xc6: return Family::Bin;
    case 0xc7:
    case 0xc8:
    case 0xc9:
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8: return Family::Ext;
    case 0xca:
    case 0xcb: return Family::Float;
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf:
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: return Family::Int;
    case 0xd9:
    case 0xda:
    case 0xdb: return Family::Str;
    case 0xdc:
    case 0xdd: return Family::Array;
    case 0xde:
    case 0xdf: return Family::Map;
    default: return Family::Invalid;
  }
}

// An integer item: either signed or an unsigned value above INT64_MAX.
struct Int {
  bool big = false;  // `u` holds a value above INT64_MAX
  std::int64_t i = 0;
  // Meaningful only when `big` is set; otherwise the value is in `i`.
  std::uint64_t u = 0;
};

// A cursor over the bytes with the item-level reads the value reader needs; each read either
// takes a whole item header or fails with the reader's own wording and takes nothing useful.
class Cursor {
 public:
  // Keeps a view, so the bytes must outlive the cursor and the views that `Take` and `ReadBytes`
  // hand out.
  explicit Cursor(std::string_view in) : in_(in) {}

  bool AtEnd() const { return pos_ >= in_.size(); }
  // Has no bounds check: a caller must have ruled out `AtEnd` first.
  std::uint8_t Peek() const { return static_cast<std::uint8_t>(in_[pos_]); }
  std::size_t Remaining() const { return in_.size() - pos_; }

  // Reads `n` big-endian bytes.
  std::optional<std::uint64_t> Be(int n) {
    // Checked before the first byte is taken, so a failed read leaves the position where it was.
    if (Remaining() < static_cast<std::size_t>(n)) return std::nullopt;
    std::uint64_t v = 0;
    // The first byte ends up highest: 0x01 0x02 gives 1 * 256 + 2 = 258.
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(in_[pos_++]);
    return v;
  }

  std::optional<std::string_view> Take(std::size_t n) {
    // Compares with what is left instead of adding `n` to the position, since that sum could
    // overflow for a huge length.
    if (Remaining() < n) return std::nullopt;
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }

  // Reads an integer item; nullopt with `err` set on failure.
  std::optional<Int> ReadInt(std::string& err) {
    if (AtEnd()) return Fail<Int>(err, kEndOfData);
    std::uint8_t c = Peek();
    Int r;
    if (c <= 0x7f) {
      ++pos_;
      r.i = c;
      return r;
    }
    // The byte is its own two's complement value: 0xff is -1 and 0xe0 is -32.
    if (c >= 0xe0) {
      ++pos_;
      r.i = static_cast<std::int8_t>(c);
      return r;
    }
    int n = 0;
    bool isSigned = false;
    switch (c) {
      case 0xcc: n = 1; break;
      case 0xcd: n = 2; break;
      case 0xce: n = 4; break;
      case 0xcf: n = 8; break;
      case 0xd0:
        n = 1;
        isSigned = true;
        break;
      case 0xd1:
        n = 2;
        isSigned = true;
        break;
      case 0xd2:
        n = 4;
        isSigned = true;
        break;
      case 0xd3:
        n = 8;
        isSigned = true;
        break;
      default: return Fail<Int>(err, InvalidCode(c));
    }
    ++pos_;
    std::optional<std::uint64_t> v = Be(n);
    if (!v) return Fail<Int>(err, kEndOfData);
    if (isSigned) {
      int shift = 64 - 8 * n;
      // Moves the sign bit of the short integer to the top and shifts back, which copies it
      // downwards. For the single byte 0xfe the shift is 56 and the result is -2.
      r.i = static_cast<std::int64_t>(*v << shift) >> shift;
    } else if (*v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // Values that fit are stored as signed below, so callers need to treat `big` apart only from
      // 2^63 upwards.
      r.big = true;
      r.u = *v;
    } else {
      r.i = static_cast<std::int64_t>(*v);
    }
    return r;
  }

  // Reads a str or bin item's bytes.
  std::optional<std::string_view> ReadBytes(std::string& err) {
    if (AtEnd()) return Fail<std::string_view>(err, kEndOfData);
    std::uint8_t c = Peek();
    int n = 0;
    if (c >= 0xa0 && c <= 0xbf) {
      ++pos_;
      // The low five bits are the length: 0xa3 announces three bytes.
      return Sized(c - 0xa0, err);
    }
    // Str and bin differ in their codes but share the length layout, so text is accepted in either
    // form.
    switch (c) {
      case 0xc4:
      case 0xd9: n = 1; break;
      case 0xc5:
      case 0xda: n = 2; break;
      case 0xc6:
      case 0xdb: n = 4; break;
      default: return Fail<std::string_view>(err, InvalidCode(c));
    }
    ++pos_;
    std::optional<std::uint64_t> len = Be(n);
    if (!len) return Fail<std::string_view>(err, kEndOfData);
    return Sized(*len, err);
  }

  // Reads an array (`map` false) or map header: the entry count.
  std::optional<std::uint64_t> ReadHeader(bool map, std::string& err) {
    if (AtEnd()) return Fail<std::uint64_t>(err, kEndOfData);
    std::uint8_t c = Peek();
    std::uint8_t fix = map ? 0x80 : 0x90;
    if (c >= fix && c <= fix + 0x0f) {
      ++pos_;
      // 0x93 read as an array gives 3. For a map the count is of pairs, so twice as many items
      // follow. The count is not compared with the bytes left; callers must not allocate by it
      // alone.
      return c - fix;
    }
    int n = 0;
    if (c == (map ? 0xde : 0xdc)) {
      n = 2;
    } else if (c == (map ? 0xdf : 0xdd)) {
      n = 4;
    } else {
      return Fail<std::uint64_t>(err, InvalidCode(c));
    }
    ++pos_;
    std::optional<std::uint64_t> v = Be(n);
    if (!v) return Fail<std::uint64_t>(err, kEndOfData);
    return v;
  }

  // Reads an extension header: the body length and the extension type.
  std::optional<std::pair<std::uint64_t, std::uint8_t>> ReadExtHeader() {
    if (AtEnd()) return std::nullopt;
    std::uint8_t c = Peek();
    std::uint64_t len = 0;
    switch (c) {
      // The fixed forms carry the body length in the code itself; the forms below store it in 1, 2
      // or 4 bytes.
      case 0xd4: len = 1; break;
      case 0xd5: len = 2; break;
      case 0xd6: len = 4; break;
      case 0xd7: len = 8; break;
      case 0xd8: len = 16; break;
      case 0xc7:
      case 0xc8:
      case 0xc9: {
        // Steps over the code so that `Be` starts at the length. With 0xc7 at position 0, the
        // length is read at 1, the position goes from 2 back to 1, and the shared increment puts
        // it at 2, on the type byte.
        ++pos_;
        std::optional<std::uint64_t> v = Be(c == 0xc7 ? 1 : c == 0xc8 ? 2 : 4);
        if (!v) return std::nullopt;
        len = *v;
        --pos_;  // balanced by the increment below
        break;
      }
      default: return std::nullopt;
    }
    ++pos_;
    std::optional<std::uint64_t> type = Be(1);
    if (!type) return std::nullopt;
    return std::make_pair(len, static_cast<std::uint8_t>(*type));
  }

  // Reads a float 32 or float 64 item.
  std::optional<double> ReadFloat(std::string& err) {
    // Expects the caller to have seen a float code; anything other than 0xca is read as eight
    // bytes.
    std::uint8_t c = Peek();
    ++pos_;
    std::optional<std::uint64_t> v = Be(c == 0xca ? 4 : 8);
    if (!v) return Fail<double>(err, kEndOfData);
    if (c == 0xca) {
      auto bits = static_cast<std::uint32_t>(*v);
      float f = 0;
      // Copies the bits instead of converting the number; the later widening to double is exact.
      std::memcpy(&f, &bits, sizeof f);
      return static_cast<double>(f);
    }
    double d = 0;
    std::memcpy(&d, &*v, sizeof d);
    return d;
  }

  // Skips one whole item of any kind, nested at most `depthLeft` levels.
  bool Skip(int depthLeft, std::string& err) {
    // `Fail` returns an empty optional, so this sets `err` and yields false in one expression; the
    // other failures below do the same.
    if (AtEnd()) return Fail<bool>(err, kEndOfData).has_value();
    std::uint8_t c = Peek();
    switch (FamilyOf(c)) {
      case Family::Nil:
      case Family::Bool: ++pos_; return true;
      case Family::Int: return ReadInt(err).has_value();
      case Family::Float: return ReadFloat(err).has_value();
      case Family::Str:
      case Family::Bin: return ReadBytes(err).has_value();
      case Family::Ext: {
        auto h = ReadExtHeader();
        // The extension type plays no part in skipping. A bad header and a short body are both
        // reported as the end of the data.
        if (!h || !Take(h->first)) return Fail<bool>(err, kEndOfData).has_value();
        return true;
      }
      case Family::Array:
      case Family::Map: {
        bool map = FamilyOf(c) == Family::Map;
        std::optional<std::uint64_t> n = ReadHeader(map, err);
        if (!n) return false;
        // Tested after the header but before any element, so an empty container also fails when no
        // levels are left.
        if (depthLeft <= 0) return Fail<bool>(err, kNestedTooDeeply).has_value();
        // A map entry is two items. The count comes from at most 32 bits, so doubling it in 64
        // bits cannot overflow, and a false count ends at the first item past the data.
        for (std::uint64_t i = 0; i < (map ? 2 : 1) * *n; ++i) {
          if (!Skip(depthLeft - 1, err)) return false;
        }
        return true;
      }
      case Family::Invalid: break;
    }
    return Fail<bool>(err, InvalidCode(c)).has_value();
  }

 private:
  template <class T>
  static std::optional<T> Fail(std::string& err, std::string_view msg) {
    err = std::string(msg);
    return std::nullopt;
  }

  std::optional<std::string_view> Sized(std::uint64_t len, std::string& err) {
    // Fails when the announced length exceeds the bytes left, so a false length allocates nothing.
    std::optional<std::string_view> s = Take(len);
    if (!s) return Fail<std::string_view>(err, kEndOfData);
    return s;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

using Result = Expected<TypedValue, WireError>;

// True for an element that takes no part in the same-type rule of lists and sets.
bool Adapts(const TypedValue& v) { return v.Type().IsDynamic() && (v.IsNull() || !v.IsKnown()); }

// Reads a value by recursion on the wire type, with one cursor shared by all levels. `depth`
// starts at 1 and grows with each container or dynamic wrapper; the path is a chain of frames on
// the callers' stacks, built into a real path only for an error. After a failure the cursor may be
// in the middle of an item, so reading cannot resume.
class Reader {
 public:
  explicit Reader(std::string_view in) : cur_(in) {}

  Result Read(const ValueType& wire, const detail::PathFrame& path, int depth) {
    if (cur_.AtEnd()) return WireError(std::string(kEndOfData), path.Path());
    std::uint8_t c = cur_.Peek();
    Family f = FamilyOf(c);
    if (f == Family::Invalid) return WireError(InvalidCode(c), path.Path());
    // An unknown may stand for a value of any wire type, dynamic included, and has no wrapper; it
    // must be caught before both the dynamic branch and the type switch.
    if (f == Family::Ext) return ReadUnknown(wire, path);
    if (wire.IsDynamic()) return ReadDynamic(path, depth);
    // Nil fits every remaining wire type, containers included, and gives the null of that type.
    if (f == Family::Nil) {
      cur_.Take(1);
      return NullVal(wire);
    }
    std::string err;
    switch (wire.Kind()) {
      case TypeKind::Bool:
        if (f != Family::Bool) return WireError("bool is required", path.Path());
        cur_.Take(1);
        // The family check leaves 0xc2 and 0xc3, so anything but 0xc3 is false.
        return BoolVal(c == 0xc3);
      case TypeKind::Number: {
        std::optional<Number> n = ReadNumber(f);
        // The detail of the failure is dropped: a truncated number, NaN and a wrong family all
        // give this message.
        if (!n) return WireError("number is required", path.Path());
        return NumberVal(std::move(*n));
      }
      case TypeKind::String: {
        if (f != Family::Str && f != Family::Bin)
          return WireError("string is required", path.Path());
        std::optional<std::string_view> s = cur_.ReadBytes(err);
        if (!s) return WireError(err, path.Path());
        return StringVal(*s);
      }
      case TypeKind::List:
      case TypeKind::Set:
        if (f != Family::Array) {
          return WireError(wire.IsList() ? "a list is required" : "a set is required", path.Path());
        }
        return ReadListOrSet(wire, path, depth);
      case TypeKind::Map:
        if (f != Family::Map) return WireError("a map is required", path.Path());
        return ReadMap(wire, path, depth);
      case TypeKind::Tuple:
        if (f != Family::Array) return WireError("a tuple is required", path.Path());
        return ReadTuple(wire, path, depth);
      case TypeKind::Object:
        if (f != Family::Map) return WireError("an object is required", path.Path());
        return ReadObject(wire, path, depth);
      default: break;
    }
    return WireError("unsupported type " + wire.FriendlyName(), path.Path());
  }

 private:
  // Fails when the contents of a container at `depth` would nest too deeply.
  static std::optional<WireError> Enter(int depth, const detail::PathFrame& path) {
    // Depth 256 passes and 257 fails. The container methods call this after dealing with empty
    // containers, so those do not use up a level.
    if (depth > kMaxMsgpackDepth) return WireError(std::string(kNestedTooDeeply), path.Path());
    return std::nullopt;
  }

  // A number may arrive as an integer, a float or decimal text; text can carry digits that neither
  // binary form holds, and also infinity.
  std::optional<Number> ReadNumber(Family f) {
    std::string err;
    if (f == Family::Int) {
      std::optional<Int> i = cur_.ReadInt(err);
      if (!i) return std::nullopt;
      return i->big ? Number::FromUInt64(i->u) : Number::FromInt64(i->i);
    }
    if (f == Family::Float) {
      std::optional<double> d = cur_.ReadFloat(err);
      // NaN is refused here, while an infinite float passes this test.
      if (!d || std::isnan(*d)) return std::nullopt;
      return Number::FromDoubleShortest(*d);
    }
    if (f == Family::Str || f == Family::Bin) {
      std::optional<std::string_view> s = cur_.ReadBytes(err);
      if (!s) return std::nullopt;
      Expected<Number> n = Number::ParseWithInfinity(*s);
      if (!n) return std::nullopt;
      return *n;
    }
    return std::nullopt;
  }

  Result ReadDynamic(const detail::PathFrame& path, int depth) {
    std::string err;
    // `Read` has already ruled out the end of the data, so peeking is allowed. A bare nil has no
    // type to announce and becomes the null of Dynamic.
    if (cur_.Peek() == 0xc0) {
      cur_.Take(1);
      return NullVal(ValueType::Dynamic());
    }
    // A dynamic value is an array of two items: the type as JSON, then the value written against
    // that type.
    std::optional<std::uint64_t> n = cur_.ReadHeader(false, err);
    if (!n) return WireError(err, path.Path());
    if (*n != 2)
      return WireError("dynamic value array must have exactly two elements", path.Path());
    if (auto e = Enter(depth, path)) return *e;
    std::optional<std::string_view> json = cur_.ReadBytes(err);
    if (!json) return WireError(err, path.Path());
    Expected<ValueType> t = TypeFromJson(*json);
    if (!t) return WireError(t.error().Message(), path.Path());
    // The wrapper adds no step to the path, because it is not an element, but it does add a level,
    // so wrappers inside wrappers cannot recurse without end.
    return Read(*t, path, depth + 1);
  }

  // An element of a list, set or map that read with another type than the element type (an
  // empty object or tuple read against a non-empty one) is converted to it.
  static Result Fit(TypedValue v, const ValueType& et, const detail::PathFrame& path) {
    // With a dynamic element type there is no target to convert to; the callers' same-type check
    // decides there. Nulls and unknowns pass unchanged.
    if (et.IsDynamic() || v.Type() == et || !v.IsKnown() || v.IsNull()) return v;
    Expected<TypedValue, ConvertError> c = Convert(v, et);
    if (!c) return WireError(c.error().Message(), path.Path());
    return std::move(c).value();
  }

  Result ReadListOrSet(const ValueType& wire, const detail::PathFrame& path, int depth) {
    std::string err;
    std::optional<std::uint64_t> n = cur_.ReadHeader(false, err);
    if (!n) return WireError(err, path.Path());
    const ValueType& et = wire.ElementType();
    // With no elements to look at, the element type has to come from the wire type.
    if (*n == 0) return wire.IsList() ? ListValEmpty(et) : SetValEmpty(et);
    if (auto e = Enter(depth, path)) return *e;
    std::vector<TypedValue> elems;
    // A five-byte header can claim over four billion elements. Each needs at least one byte, so
    // the bytes left cap the reservation.
    elems.reserve(std::min<std::uint64_t>(*n, cur_.Remaining()));
    // The type of the first element that does not adapt; the rest must match it. The reservation
    // covers every element that can be read, so `elems` does not reallocate while this pointer is
    // in use.
    const ValueType* first = nullptr;
    for (std::uint64_t i = 0; i < *n; ++i) {
      detail::PathFrame ep =
          wire.IsList() ? path.Position(static_cast<std::int64_t>(i)) : path.Any();
      Result r = Read(et, ep, depth + 1);
      if (!r) return r;
      Result fitted = Fit(std::move(r).value(), et, ep);
      if (!fitted) return fitted;
      elems.push_back(std::move(fitted).value());
      const TypedValue& v = elems.back();
      // An untyped null or unknown neither sets the common type nor breaks it: with element type
      // Dynamic, null, "a", null has the single type string.
      if (Adapts(v)) continue;
      if (first == nullptr) {
        first = &v.Type();
      } else if (v.Type() != *first) {
        return WireError(std::string(kSameTypeRequired), ep.Path());
      }
    }
    Expected<TypedValue> built =
        wire.IsList() ? ListVal(std::move(elems)) : SetVal(std::move(elems));
    if (!built) return WireError(built.error().Message(), path.Path());
    return std::move(built).value();
  }

  // Reads a map key: text, NFC-normalised.
  Expected<std::string, WireError> ReadKey(const detail::PathFrame& path,
                                           std::string_view notText) {
    std::string err;
    if (cur_.AtEnd()) return WireError(std::string(kEndOfData), path.Path());
    Family f = FamilyOf(cur_.Peek());
    // The caller supplies the wording, since maps and objects describe a bad key differently.
    if (f != Family::Str && f != Family::Bin) return WireError(std::string(notText), path.Path());
    std::optional<std::string_view> s = cur_.ReadBytes(err);
    if (!s) return WireError(err, path.Path());
    // Composed and decomposed spellings of one name must give one key, or the duplicate checks and
    // the attribute lookup would treat them as different.
    return MayNeedNfcFast(*s) ? NormalizeText(*s) : std::string(*s);
  }

  static WireError DuplicateKey(std::string_view key, const detail::PathFrame& path) {
    return WireError("duplicate key " + unicode::Quote(key) + " in map", path.Path());
  }

  Result ReadMap(const ValueType& wire, const detail::PathFrame& path, int depth) {
    std::string err;
    std::optional<std::uint64_t> n = cur_.ReadHeader(true, err);
    if (!n) return WireError(err, path.Path());
    const ValueType& et = wire.ElementType();
    if (*n == 0) return MapValEmpty(et);
    if (auto e = Enter(depth, path)) return *e;
    std::vector<std::pair<std::string, TypedValue>> pairs;
    pairs.reserve(std::min<std::uint64_t>(*n, cur_.Remaining()));
    const ValueType* first = nullptr;
    bool sorted = true;  // keys so far in strictly ascending order: no repeat possible
    for (std::uint64_t i = 0; i < *n; ++i) {
      Expected<std::string, WireError> key = ReadKey(path, "non-string key in map");
      if (!key) return key.error();
      // Ascending keys need no search. For a, c, b the flag falls at b and stays down, since later
      // keys may repeat any earlier one; from there each key is compared with all before it. A
      // direct repeat such as a, a also fails the strict comparison.
      if (!pairs.empty() && !(pairs.back().first < *key)) sorted = false;
      if (!sorted) {
        for (const auto& p : pairs) {
          if (p.first == *key) return DuplicateKey(*key, path);
        }
      }
      // The key is stored before its value is read because the path frame below only views the
      // text; the stored string must stay in place during the recursive call.
      pairs.emplace_back(std::move(key).value(), TypedValue());
      detail::PathFrame ep = path.Key(pairs.back().first);
      Result r = Read(et, ep, depth + 1);
      if (!r) return r;
      Result fitted = Fit(std::move(r).value(), et, ep);
      if (!fitted) return fitted;
      pairs.back().second = std::move(fitted).value();
      const TypedValue& v = pairs.back().second;
      if (Adapts(v)) continue;
      if (first == nullptr) {
        first = &v.Type();
      } else if (v.Type() != *first) {
        return WireError(std::string(kSameTypeRequired), ep.Path());
      }
    }
    Expected<TypedValue> built = MapVal(std::move(pairs));
    if (!built) return WireError(built.error().Message(), path.Path());
    return std::move(built).value();
  }

  Result ReadTuple(const ValueType& wire, const detail::PathFrame& path, int depth) {
    std::string err;
    std::optional<std::uint64_t> n = cur_.ReadHeader(false, err);
    if (!n) return WireError(err, path.Path());
    // A zero count is accepted before the length check, so it gives the empty tuple for a wire
    // tuple of any length. Inside a collection, `Fit` then converts it or reports the failure.
    if (*n == 0) return EmptyTupleVal();
    std::span<const ValueType> ets = wire.TupleElementTypes();
    if (*n != ets.size()) {
      return WireError("a tuple of length " + std::to_string(ets.size()) + " is required",
                       path.Path());
    }
    if (auto e = Enter(depth, path)) return *e;
    std::vector<TypedValue> elems;
    elems.reserve(ets.size());
    for (std::size_t i = 0; i < ets.size(); ++i) {
      // Each position has its own type, so no common type is required and no conversion takes
      // place.
      Result r = Read(ets[i], path.Position(static_cast<std::int64_t>(i)), depth + 1);
      if (!r) return r;
      elems.push_back(std::move(r).value());
    }
    Expected<TypedValue> built = TupleVal(std::move(elems));
    if (!built) return WireError(built.error().Message(), path.Path());
    return std::move(built).value();
  }

  Result ReadObject(const ValueType& wire, const detail::PathFrame& path, int depth) {
    std::string err;
    std::optional<std::uint64_t> n = cur_.ReadHeader(true, err);
    if (!n) return WireError(err, path.Path());
    // As with tuples, an empty map is accepted whatever attributes the wire type has, and the
    // result has the empty object type.
    if (*n == 0) return EmptyObjectVal();
    std::span<const Attribute> attrs = wire.Attributes();
    // The count matches, unknown names fail and repeats fail, so the loop can finish only when
    // every attribute has been given; no separate check for absent ones is needed.
    if (*n != attrs.size()) {
      return WireError("an object with " + std::to_string(attrs.size()) +
                           " attributes is required (" + std::to_string(*n) + " given)",
                       path.Path());
    }
    if (auto e = Enter(depth, path)) return *e;
    // Values land at their attribute's position, so they come out in the type's byte order.
    detail::Pairs vals(attrs.size());
    std::vector<bool> seen(attrs.size(), false);
    // A wire type with optional attributes is not reused as the type of the value, even if each
    // attribute matches.
    bool exact = wire.OptionalAttributes().empty();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      Expected<std::string, WireError> key = ReadKey(path, "all keys must be strings");
      if (!key) return key.error();
      // The search needs the attributes sorted by name. Keys may arrive in any order: with
      // attributes a, b, a first key "b" lands at index 1.
      auto at =
          std::lower_bound(attrs.begin(), attrs.end(), *key,
                           [](const Attribute& a, const std::string& k) { return a.Name < k; });
      if (at == attrs.end() || at->Name != *key) {
        return WireError("unsupported attribute", path.Attr(*key).Path());
      }
      std::size_t index = static_cast<std::size_t>(at - attrs.begin());
      if (seen[index]) return DuplicateKey(*key, path);
      seen[index] = true;
      Result r = Read(at->Type, path.Attr(at->Name), depth + 1);
      if (!r) return r;
      // Differs, for example, when the attribute is dynamic and the value brought its own type;
      // the object's type must then be worked out from the values.
      if (r->Type() != at->Type) exact = false;
      vals[index] = {std::move(key).value(), std::move(r).value()};
    }
    // Every value has its attribute's type: the wire type is the object's own type.
    if (exact) return detail::MakeContent(wire, std::move(vals));
    Expected<TypedValue> built = ObjectVal(std::move(vals));
    if (!built) return WireError(built.error().Message(), path.Path());
    return std::move(built).value();
  }

  Result ReadUnknown(const ValueType& wire, const detail::PathFrame& path) {
    auto header = cur_.ReadExtHeader();
    if (!header) return WireError("extension code is required for unknown value", path.Path());
    auto [len, type] = *header;
    // A body of at most one byte means an unknown without refinements, whatever the extension
    // type. The body is still taken, so that the next item starts in the right place.
    if (len <= 1) {
      if (!cur_.Take(len)) {
        return WireError("failed to read msgpack extension body: " + std::string(kEndOfData),
                         path.Path());
      }
      return UnknownVal(wire);
    }
    if (type != 12) {
      return WireError(
          "unsupported extension type " + Hex2(type) + " with len " + std::to_string(len),
          path.Path());
    }
    // Tested before the body is taken, so the limit is reported even when the body is also cut
    // short.
    if (len > kMaxRefinementBody)
      return WireError("oversize unknown value refinement", path.Path());
    std::optional<std::string_view> body = cur_.Take(len);
    if (!body) {
      return WireError("failed to read msgpack extension body: " + std::string(kEndOfData),
                       path.Path());
    }
    // `cur_` is already past the body, so whatever the refinement reader leaves unread does not
    // disturb the items that follow.
    return ReadRefinements(*body, wire, path);
  }

  static WireError BodyError(std::string_view msg, const detail::PathFrame& path) {
    return WireError(std::string(kBodyPrefix) + std::string(msg), path.Path());
  }

  // The body is a map from integer keys to refinements. It is read with a cursor of its own, the
  // builder collects the entries, and `Build` gives the final value or an error. Bytes after the
  // map are not examined.
  static Result ReadRefinements(std::string_view body, const ValueType& wire,
                                const detail::PathFrame& path) {
    Cursor c(body);
    std::string err;
    if (c.AtEnd() || FamilyOf(c.Peek()) != Family::Map) return BodyError("not a map", path);
    std::optional<std::uint64_t> n = c.ReadHeader(true, err);
    if (!n) return BodyError(err, path);
    // Refinements of an untyped unknown are dropped without reading the entries; the body only has
    // to begin with a map header.
    if (wire.IsDynamic()) return DynamicVal();
    RefinementBuilder b(UnknownVal(wire));
    for (std::uint64_t i = 0; i < *n; ++i) {
      std::optional<Int> key =
          c.AtEnd() || FamilyOf(c.Peek()) != Family::Int ? std::nullopt : c.ReadInt(err);
      if (!key)
        return BodyError(c.AtEnd() ? std::string(kEndOfData) : "non-integer key in map", path);
      // The cases below peek at the refinement's first byte, so a key without a value has to fail
      // here.
      if (c.AtEnd()) return BodyError(kEndOfData, path);
      // A key above the signed range becomes -1, which matches no case and is skipped like other
      // unrecognised keys.
      std::int64_t k = key->big ? -1 : key->i;
      Family f = FamilyOf(c.Peek());
      switch (k) {
        case 1: {
          if (f != Family::Bool && f != Family::Nil)
            return BodyError("null refinement is not boolean", path);
          // Nil counts as false, and both mean "not null".
          bool isNull = c.Peek() == 0xc3;
          c.Take(1);
          if (isNull) {
            b.Null();
            Expected<TypedValue> v = b.Build();
            if (!v) return BodyError(v.error().Message(), path);
            // Returns at once: a value refined to null needs no further refinement, and the rest
            // of the map is left unread.
            return std::move(v).value();
          }
          b.NotNull();
          break;
        }
        case 2: {
          if (wire.Kind() != TypeKind::String) {
            return BodyError("string prefix refinement for non-string type", path);
          }
          // Stricter than an ordinary string value, which may also come as bin.
          if (f != Family::Str) return BodyError("string prefix refinement is not string", path);
          std::optional<std::string_view> s = c.ReadBytes(err);
          if (!s) return BodyError(err, path);
          if (!unicode::IsValidUtf8(*s)) {
            return BodyError("string prefix refinement is not valid UTF-8", path);
          }
          b.StringPrefixFull(*s);
          break;
        }
        case 3:
        case 4: {
          if (wire.Kind() != TypeKind::Number) {
            return BodyError("numeric bound refinement for non-number type", path);
          }
          static const ValueType kPair = ValueType::Tuple({ValueType::Number(), ValueType::Bool()});
          // A second reader starts at the current item: with a body of 10 bytes and 6 left, it
          // begins at offset 4. It moves its own cursor and leaves `c` where it is.
          Reader inner(body.substr(body.size() - c.Remaining()));
          Result pair = inner.Read(kPair, detail::PathFrame(), 1);
          constexpr std::string_view kBadPair =
              "length bound refinement must be [number, bool] array";
          // An empty array reads as the empty tuple without an error, so the length has to be
          // checked before indexing.
          if (!pair || !pair->IsWhollyKnown() || pair->IsNull() || pair->LengthInt() != 2) {
            return BodyError(kBadPair, path);
          }
          TypedValue num = pair->Index(NumberIntVal(0));
          TypedValue incl = pair->Index(NumberIntVal(1));
          if (num.IsNull() || incl.IsNull()) return BodyError(kBadPair, path);
          // Brings `c` past the pair that the inner reader has just decoded; without it the next
          // key would be read from inside the pair.
          if (!c.Skip(2, err)) return BodyError(err, path);
          // Key 3 is the lower bound and key 4 the upper; the bool says whether the bound itself
          // is included.
          if (k == 3) {
            b.NumberLowerBound(num.AsNumber(), incl.AsBool());
          } else {
            b.NumberUpperBound(num.AsNumber(), incl.AsBool());
          }
          break;
        }
        case 5:
        case 6: {
          if (!wire.IsCollection()) {
            return BodyError("length lower bound refinement for non-collection type", path);
          }
          // Stays zero when the bound is nil.
          std::int64_t bound = 0;
          if (f == Family::Nil) {
            c.Take(1);
          } else {
            std::optional<Int> v = f == Family::Int ? c.ReadInt(err) : std::nullopt;
            // Integers above the signed range fail here, but a negative bound goes on to the
            // builder.
            if (!v || v->big) {
              return BodyError("length bound refinement must be integer or [integer, bool] array",
                               path);
            }
            bound = v->i;
          }
          if (k == 5) {
            b.CollectionLengthLowerBound(bound);
          } else {
            b.CollectionLengthUpperBound(bound);
          }
          break;
        }
        default:
          // An unrecognised refinement is stepped over whole, so it neither fails the read nor
          // puts the following keys out of step.
          if (!c.Skip(kMaxMsgpackDepth, err)) return BodyError(err, path);
      }
    }
    Expected<TypedValue> v = b.Build();
    if (!v) return BodyError(v.error().Message(), path);
    return std::move(v).value();
  }

  // Each read continues where the last one stopped, so elements must be read strictly in wire
  // order.
  Cursor cur_;
};

}  // namespace

Expected<TypedValue, WireError> MsgpackUnmarshal(std::string_view bytes, const ValueType& wire) {
  Reader r(bytes);
  // Depth starts at 1, which permits exactly `kMaxMsgpackDepth` levels. The root frame lives until
  // the call returns, and errors carry a built path, so no pointer to a frame outlives it.
  return r.Read(wire, detail::PathFrame(), 1);
}

}  // namespace ovpolicy::value
