// The MessagePack writer: one pass into one growing buffer, smallest forms throughout.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "value/convert.h"
#include "value/msgpack.h"
#include "value/msgpack_path.h"
#include "value/refine.h"
#include "value/text.h"
#include "value/type_json.h"
#include "value/value_node.h"

namespace ovpolicy::value {

namespace {

// The extension type of an unknown value's refinement map.
constexpr std::uint8_t kRefinementExt = 12;
// A carried prefix longer than this is cut and made safe again before writing.
constexpr std::size_t kMaxWirePrefix = 256;

// Writes the low `bytes` bytes of `v`, most significant first, and drops any higher bits, so the
// caller picks a width that holds the value. For 0x1234 and 2 bytes, the shifts by 8 and then 0
// give 12 34.
void PutBigEndian(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutCode(std::string& out, std::uint8_t c) { out += static_cast<char>(c); }

void PutInt(std::string& out, std::int64_t v) {
  // Non-negative values use the unsigned forms, which reach twice as far per width: 200 is cc c8,
  // where a signed form would need two bytes after its code.
  if (v >= 0) {
    auto u = static_cast<std::uint64_t>(v);
    if (u <= 0x7f) {
      PutCode(out, static_cast<std::uint8_t>(u));
    } else if (u <= 0xff) {
      PutCode(out, 0xcc);
      PutBigEndian(out, u, 1);
    } else if (u <= 0xffff) {
      PutCode(out, 0xcd);
      PutBigEndian(out, u, 2);
    } else if (u <= 0xffffffffu) {
      PutCode(out, 0xce);
      PutBigEndian(out, u, 4);
    } else {
      PutCode(out, 0xcf);
      PutBigEndian(out, u, 8);
    }
    return;
  }
  // The cast wraps modulo 2^64, so the low bytes are already the two's complement form at each
  // narrower width: -33 becomes d0 df and -200 becomes d1 ff 38.
  auto u = static_cast<std::uint64_t>(v);
  if (v >= -32) {
    // From -32 to -1 the low byte is the whole encoding, e0 to ff, with no code in front.
    PutCode(out, static_cast<std::uint8_t>(u & 0xff));
  } else if (v >= std::numeric_limits<std::int8_t>::min()) {
    PutCode(out, 0xd0);
    PutBigEndian(out, u, 1);
  } else if (v >= std::numeric_limits<std::int16_t>::min()) {
    PutCode(out, 0xd1);
    PutBigEndian(out, u, 2);
  } else if (v >= std::numeric_limits<std::int32_t>::min()) {
    PutCode(out, 0xd2);
    PutBigEndian(out, u, 4);
  } else {
    PutCode(out, 0xd3);
    PutBigEndian(out, u, 8);
  }
}

void PutDouble(std::string& out, double d) {
  std::uint64_t bits = 0;
  // Copying the bytes gives the bit pattern of the double without a numeric conversion, so 0.5 is
  // written as cb 3f e0 followed by six zero bytes.
  std::memcpy(&bits, &d, sizeof bits);
  PutCode(out, 0xcb);
  PutBigEndian(out, bits, 8);
}

// A header with a fix form (below `fixLimit` entries), then 8 (when `code8` is set), 16 and
// 32-bit length forms.
void PutHeader(std::string& out, std::size_t n, std::uint8_t fixBase, std::size_t fixLimit,
               std::uint8_t code8, std::uint8_t code16, std::uint8_t code32) {
  // The small form packs the count into the code byte itself: a 5-byte string starts with a5. A
  // 32-byte string is at the limit and starts with d9 20, while a 16-entry array has no 8-bit form
  // and starts with dc 00 10.
  if (n < fixLimit) {
    PutCode(out, static_cast<std::uint8_t>(fixBase + n));
  } else if (code8 != 0 && n <= 0xff) {
    PutCode(out, code8);
    PutBigEndian(out, n, 1);
  } else if (n <= 0xffff) {
    PutCode(out, code16);
    PutBigEndian(out, n, 2);
  } else {
    PutCode(out, code32);
    PutBigEndian(out, n, 4);
  }
}

// The length counts bytes, not characters.
void PutStr(std::string& out, std::string_view s) {
  PutHeader(out, s.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
  out.append(s);
}

// Binary data has no form with the length inside the code byte, so even an empty body takes two
// bytes, c4 00.
void PutBin(std::string& out, std::string_view s) {
  if (s.size() <= 0xff) {
    PutCode(out, 0xc4);
    PutBigEndian(out, s.size(), 1);
  } else if (s.size() <= 0xffff) {
    PutCode(out, 0xc5);
    PutBigEndian(out, s.size(), 2);
  } else {
    PutCode(out, 0xc6);
    PutBigEndian(out, s.size(), 4);
  }
  out.append(s);
}

void PutArrayHeader(std::string& out, std::size_t n) { PutHeader(out, n, 0x90, 16, 0, 0xdc, 0xdd); }

void PutMapHeader(std::string& out, std::size_t n) { PutHeader(out, n, 0x80, 16, 0, 0xde, 0xdf); }

void PutExt(std::string& out, std::uint8_t type, std::string_view body) {
  // Bodies of exactly 1, 2, 4, 8 or 16 bytes have codes that imply the length, so no length is
  // written. Other sizes, zero included, state it between the code and the type: a 3-byte body of
  // type 12 starts with c7 03 0c.
  switch (body.size()) {
    case 1: PutCode(out, 0xd4); break;
    case 2: PutCode(out, 0xd5); break;
    case 4: PutCode(out, 0xd6); break;
    case 8: PutCode(out, 0xd7); break;
    case 16: PutCode(out, 0xd8); break;
    default:
      if (body.size() <= 0xff) {
        PutCode(out, 0xc7);
        PutBigEndian(out, body.size(), 1);
      } else if (body.size() <= 0xffff) {
        PutCode(out, 0xc8);
        PutBigEndian(out, body.size(), 2);
      } else {
        PutCode(out, 0xc9);
        PutBigEndian(out, body.size(), 4);
      }
  }
  PutCode(out, type);
  out.append(body);
}

// Tries the forms in order: 64-bit integer, infinity, exact double, decimal text. A double is used
// only if it loses nothing, so 0.5 takes nine bytes as a double but 0.1 goes out as the string
// "0.1".
void PutNumber(std::string& out, const Number& n) {
  if (std::optional<std::int64_t> i = n.Int64IfExact()) {
    PutInt(out, *i);
    return;
  }
  if (n.IsInfinite()) {
    PutDouble(out, n.Sign() > 0 ? std::numeric_limits<double>::infinity()
                                : -std::numeric_limits<double>::infinity());
    return;
  }
  // Whole numbers that reach this point are outside the 64-bit integer range and are sent as text
  // even when a double could hold them, as with 9223372036854775808.
  if (!n.IsWhole()) {
    if (std::optional<double> d = n.ToDoubleExact()) {
      PutDouble(out, *d);
      return;
    }
  }
  PutStr(out, n.ToDecimalString());
}

// One map entry: the key, then a pair of the number and whether the bound itself is allowed. A
// lower bound of -3 that excludes -3 is written under key 3 as 03 92 fd c2.
void PutBound(std::string& out, int key, const NumberBound& b) {
  PutInt(out, key);
  PutArrayHeader(out, 2);
  PutNumber(out, b.Value);
  PutCode(out, b.Inclusive ? 0xc3 : 0xc2);
}

// The refinements of an unknown `v` of type `t` (not Dynamic) as the body of extension 12,
// or an empty body when there is nothing to carry.
std::string RefinementBody(const TypedValue& v, const ValueType& t) {
  ValueRange r = v.Range();
  std::string prefix;
  NumberBound lower, upper;
  // These defaults mean "no bound", so for types that are not collections both length entries are
  // skipped below.
  std::int64_t lenLower = 0, lenUpper = std::numeric_limits<std::int64_t>::max();
  // The map header comes before the entries, so they are counted first. Each condition that adds
  // to the count must match the one that later writes the entry, or the reader would find the
  // wrong number of pairs.
  std::size_t count = 0;
  if (r.DefinitelyNotNull()) ++count;
  if (t.Kind() == TypeKind::String && !r.StringPrefix().empty()) {
    prefix = std::string(r.StringPrefix());
    // A 256-byte prefix is kept whole, while a 300-byte one is cut to 255 bytes. The cut goes by
    // bytes and may split a character, so SafeStringPrefix runs on the result. A shorter prefix is
    // a weaker statement but still a true one.
    if (prefix.size() > kMaxWirePrefix)
      prefix = SafeStringPrefix(prefix.substr(0, kMaxWirePrefix - 1));
    if (!prefix.empty()) ++count;
  }
  if (t.Kind() == TypeKind::Number) {
    lower = r.NumberLowerBound();
    upper = r.NumberUpperBound();
    // A lower bound of minus infinity, like an upper bound of plus infinity, rules nothing out, so
    // it is dropped and not counted.
    if (!lower.Present || (lower.Value.IsInfinite() && lower.Value.Sign() < 0))
      lower.Present = false;
    if (!upper.Present || (upper.Value.IsInfinite() && upper.Value.Sign() > 0))
      upper.Present = false;
    count += (lower.Present ? 1 : 0) + (upper.Present ? 1 : 0);
  }
  if (t.IsCollection()) {
    lenLower = r.LengthLowerBound();
    lenUpper = r.LengthUpperBound();
    count +=
        (lenLower != 0 ? 1 : 0) + (lenUpper != std::numeric_limits<std::int64_t>::max() ? 1 : 0);
  }
  std::string body;
  // The empty body tells Write to use the plain unknown form instead of an extension 12 holding an
  // empty map.
  if (count == 0) return body;
  PutMapHeader(body, count);
  // Keys go out in ascending order. For a string that is not null and starts with "ab" the body is
  // 82 01 c2 02 a2 61 62, where c2 (false) under key 1 says the value cannot be null.
  if (r.DefinitelyNotNull()) {
    PutInt(body, 1);
    PutCode(body, 0xc2);
  }
  if (!prefix.empty()) {
    PutInt(body, 2);
    PutStr(body, prefix);
  }
  if (lower.Present) PutBound(body, 3, lower);
  if (upper.Present) PutBound(body, 4, upper);
  if (lenLower != 0) {
    PutInt(body, 5);
    PutInt(body, lenLower);
  }
  if (lenUpper != std::numeric_limits<std::int64_t>::max()) {
    PutInt(body, 6);
    PutInt(body, lenUpper);
  }
  return body;
}

// Walks a value and its wire type side by side, appending to the caller's string, which must
// outlive the writer. A failure leaves the bytes written so far in that string, so the caller has
// to discard it. The full path is built only when an error is returned.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Writes `v` (unmarked, conforming to `wire`) against `wire`.
  Expected<void, WireError> Write(const TypedValue& v, const ValueType& wire,
                                  const detail::PathFrame& path) {
    if (v.IsNoValue()) return WireError(std::string(kValueRequired), path.Path());
    // This comes before the unknown and null checks so that a typed null or typed unknown under
    // Dynamic is wrapped too and keeps its type. A value whose own type is Dynamic has no type to
    // send and goes on unwrapped.
    if (wire.IsDynamic() && !v.Type().IsDynamic()) return WriteWrapped(v, path);
    if (!v.IsKnown()) {
      if (v.Type().IsDynamic()) {
        // The length is given explicitly because a view made from the bare literal would stop at
        // the zero byte and be empty. The result is d4 00 00.
        PutExt(out_, 0, std::string_view("\0", 1));
        return {};
      }
      // The wire type cannot be Dynamic here, as RefinementBody requires: a typed value under
      // Dynamic has already been wrapped.
      std::string body = RefinementBody(v, wire);
      if (body.empty()) {
        PutExt(out_, 0, std::string_view("\0", 1));
      } else {
        PutExt(out_, kRefinementExt, body);
      }
      return {};
    }
    if (v.IsNull()) {
      PutCode(out_, 0xc0);
      return {};
    }
    switch (wire.Kind()) {
      case TypeKind::Bool: PutCode(out_, v.AsBool() ? 0xc3 : 0xc2); return {};
      case TypeKind::Number: PutNumber(out_, v.AsNumber()); return {};
      case TypeKind::String: PutStr(out_, v.AsString()); return {};
      case TypeKind::List:
      case TypeKind::Set: {
        const std::vector<TypedValue>& elems = detail::ElementsOf(detail::Content(v));
        PutArrayHeader(out_, elems.size());
        const ValueType& et = wire.ElementType();
        for (std::size_t i = 0; i < elems.size(); ++i) {
          // List elements are reported by index, set elements only by a step that stands for any
          // element.
          detail::PathFrame ep =
              wire.IsList() ? path.Position(static_cast<std::int64_t>(i)) : path.Any();
          if (auto r = Write(elems[i], et, ep); !r) return r;
        }
        return {};
      }
      case TypeKind::Map: {
        const auto& pairs = detail::PairsOf(detail::Content(v));
        PutMapHeader(out_, pairs.size());
        const ValueType& et = wire.ElementType();
        for (const auto& [key, elem] : pairs) {
          PutStr(out_, key);
          if (auto r = Write(elem, et, path.Key(key)); !r) return r;
        }
        return {};
      }
      case TypeKind::Tuple: {
        std::span<const ValueType> ets = wire.TupleElementTypes();
        const std::vector<TypedValue>& elems = detail::ElementsOf(detail::Content(v));
        PutArrayHeader(out_, ets.size());
        for (std::size_t i = 0; i < ets.size() && i < elems.size(); ++i) {
          if (auto r = Write(elems[i], ets[i], path.Position(static_cast<std::int64_t>(i))); !r)
            return r;
        }
        return {};
      }
      case TypeKind::Object: {
        std::span<const Attribute> attrs = wire.Attributes();
        const auto& pairs = detail::PairsOf(detail::Content(v));
        PutMapHeader(out_, attrs.size());
        // Equal sizes are what make reading pairs[i] below valid for each attribute index.
        bool aligned = pairs.size() == attrs.size();
        for (std::size_t i = 0; i < attrs.size(); ++i) {
          const Attribute& a = attrs[i];
          PutStr(out_, a.Name);
          // Both sides keep names in byte order, so the value's attributes line up with the
          // wire type's unless the names differ.
          bool same = aligned && pairs[i].first == a.Name;
          // When the names line up, the stored value is used directly and this stays an empty
          // placeholder that is not written. Otherwise the attribute is looked up by name, so it
          // still follows the name just written.
          TypedValue fallback = same ? TypedValue() : v.GetAttr(a.Name);
          if (auto r = Write(same ? pairs[i].second : fallback, a.Type, path.Attr(a.Name)); !r)
            return r;
        }
        return {};
      }
      case TypeKind::Capsule:
        return WireError("capsule types not supported for msgpack encoding", path.Path());
      case TypeKind::Dynamic:  // a known value of type Dynamic does not exist
      case TypeKind::Nil: break;
    }
    return WireError("cannot msgpack-serialize " + wire.FriendlyName(), path.Path());
  }

 private:
  // Writes a two-element array: the type's JSON as binary, then the value against that type. The
  // string "a" becomes 92 c4 08, the 8 bytes of "string" with its quotes, then a1 61. The value's
  // own type is not Dynamic here, so the nested Write does not wrap the same value again.
  Expected<void, WireError> WriteWrapped(const TypedValue& v, const detail::PathFrame& path) {
    const ValueType& own = v.Type();
    // Checked before the type is serialized, so a capsule gives the same message here as it does
    // under its own wire type.
    if (own.IsCapsule())
      return WireError("capsule types not supported for msgpack encoding", path.Path());
    Expected<std::string> json = TypeToJson(own);
    if (!json) return WireError("failed to serialize type: " + json.error().Message(), path.Path());
    PutArrayHeader(out_, 2);
    PutBin(out_, *json);
    return Write(v, own, path);
  }

  std::string& out_;
};

}  // namespace

Expected<std::string, WireError> MsgpackMarshal(const TypedValue& v, const ValueType& wire) {
  TypedValue val = v;
  // Conversion runs only when the type does not already fit, and it finishes before the first byte
  // is written. Its error keeps the path to the element that could not be converted.
  if (!val.Type().ConformsTo(wire)) {
    Expected<TypedValue, ConvertError> c = Convert(val, wire);
    if (!c) return WireError(c.error().Message(), c.error().Path());
    val = std::move(c).value();
  }
  // The whole tree is checked once here, because Write relies on unmarked values and does not test
  // for marks itself.
  if (val.ContainsMarked()) return WireError("value has marks, so it cannot be serialized");
  std::string out;
  Writer w(out);
  if (auto r = w.Write(val, wire, detail::PathFrame()); !r) return r.error();
  return out;
}

}  // namespace ovpolicy::value
