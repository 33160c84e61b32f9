/*
 * Converts value types to JSON text and back: a primitive or dynamic type is a bare string, and
 * the other serializable types are arrays that start with their kind, such as ["list","string"].
 * Writing is one recursive walk that appends to a single string and stops at the first Nil or
 * capsule type. Reading is recursive descent over a Reader that cannot push a token back, so a
 * token already consumed travels as an argument or an out parameter. Finished bracketed types pass
 * through the optional interner, inner ones first.
 */
#include "value/type_json.h"

#include <algorithm>

#include "jsonscan/scanner.h"
#include "unicode/quote.h"
#include "unicode/utf8.h"
#include "value/text.h"

namespace ovpolicy::value {

void AppendJsonString(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    unicode::Decoded d = unicode::DecodeAt(text, pos);
    if (d.Codepoint < 0) {
      out += "\\ufffd";
      // Steps a single byte rather than d.Length, so a valid character right after a bad byte is
      // still found.
      pos += 1;
      continue;
    }
    std::int32_t c = d.Codepoint;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case 0x2028: out += "\\u2028"; break;
      case 0x2029: out += "\\u2029"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out.append(text.substr(pos, d.Length));
        }
    }
    pos += d.Length;
  }
  out += '"';
}

namespace {

// Appends as it walks, so on an error out still holds the part written so far; TypeToJson drops
// that string. An object with an optional attribute a of type string comes out as
// ["object",{"a":"string"},["a"]].
Expected<void> Write(const ValueType& t, std::string& out) {
  switch (t.Kind()) {
    case TypeKind::Nil: return Error("cannot serialize an uninitialized type");
    case TypeKind::Bool: out += "\"bool\""; return {};
    case TypeKind::Number: out += "\"number\""; return {};
    case TypeKind::String: out += "\"string\""; return {};
    case TypeKind::Dynamic: out += "\"dynamic\""; return {};
    case TypeKind::Capsule: return Error("type not allowed: " + t.FriendlyName());
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      out += t.IsList() ? "[\"list\"," : t.IsSet() ? "[\"set\"," : "[\"map\",";
      if (auto r = Write(t.ElementType(), out); !r) return r;
      out += ']';
      return {};
    case TypeKind::Tuple: {
      out += "[\"tuple\",[";
      bool first = true;
      for (const ValueType& e : t.TupleElementTypes()) {
        if (!first) out += ',';
        first = false;
        if (auto r = Write(e, out); !r) return r;
      }
      out += "]]";
      return {};
    }
    case TypeKind::Object: {
      out += "[\"object\",{";
      bool first = true;
      // Attributes come in byte order of their names, and the optional names below are sorted too,
      // so equal types give the same text.
      for (const Attribute& a : t.Attributes()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, a.Name);
        out += ':';
        if (auto r = Write(a.Type, out); !r) return r;
      }
      out += '}';
      if (!t.OptionalAttributes().empty()) {
        out += ",[";
        first = true;
        for (const std::string& o : t.OptionalAttributes()) {
          if (!first) out += ',';
          first = false;
          AppendJsonString(out, o);
        }
        out += ']';
      }
      out += ']';
      return {};
    }
  }
  return Error("cannot serialize an uninitialized type");
}

// The type reader's view of the JSON tokens: strings decoded, other scalars alike.
class Reader {
 public:
  Reader(std::string_view in, TypeInterner* interner) : in_(in), scan_(in), interner_(interner) {}

  enum class Tok { End, String, Other, LBracket, RBracket, LBrace, RBrace, Comma, Colon };

  // Reads the next token; strings are decoded into text_.
  Expected<Tok> Next() {
    jsonscan::Token t;
    if (!scan_.Next(t)) return Error(scan_.error().Message(in_));
    switch (t.Kind) {
      case jsonscan::TokenKind::End: return Tok::End;
      case jsonscan::TokenKind::LBracket: return Tok::LBracket;
      case jsonscan::TokenKind::RBracket: return Tok::RBracket;
      case jsonscan::TokenKind::LBrace: return Tok::LBrace;
      case jsonscan::TokenKind::RBrace: return Tok::RBrace;
      case jsonscan::TokenKind::Comma: return Tok::Comma;
      case jsonscan::TokenKind::Colon: return Tok::Colon;
      // Overwrites the previous string, so a caller that needs a text past the next string token
      // must copy it first.
      case jsonscan::TokenKind::String: text_ = scan_.DecodeString(t); return Tok::String;
      default: return Tok::Other;
    }
  }

  const std::string& text() const { return text_; }

  static Error EndError() { return Error("unexpected end of JSON input"); }

  // `t`, shared with an equal type read before when the reader has an interner.
  ValueType Shared(ValueType t) {
    return interner_ == nullptr ? t : interner_->Intern(std::move(t));
  }

 private:
  std::string_view in_;
  jsonscan::Scanner scan_;
  std::string text_;
  TypeInterner* interner_;
};

using Tok = Reader::Tok;

Error ComplexDescription() { return Error("invalid complex type description"); }

// Reads one description whose first token is `first`.
Expected<ValueType> ReadType(Reader& r, Tok first, int depth);

Expected<ValueType> ReadNext(Reader& r, int depth) {
  Expected<Tok> t = r.Next();
  if (!t) return t.error();
  return ReadType(r, *t, depth);
}

// Expects a comma; the end of input is its own error.
Expected<void> Comma(Reader& r) {
  Expected<Tok> t = r.Next();
  if (!t) return t.error();
  if (*t == Tok::End) return Reader::EndError();
  if (*t != Tok::Comma) return ComplexDescription();
  return {};
}

// Starts at the inner bracket and ends on its match; ReadType has already consumed the kind and
// comma and reads the outer closing bracket itself. For ["tuple",["bool","string"]] this reads
// from the second [ to the first ].
Expected<ValueType> ReadTuple(Reader& r, int depth) {
  Expected<Tok> t = r.Next();
  if (!t) return t.error();
  if (*t == Tok::End) return Reader::EndError();
  if (*t != Tok::LBracket) return ComplexDescription();
  std::vector<ValueType> elems;
  t = r.Next();
  if (!t) return t.error();
  if (*t == Tok::RBracket) return ValueType::EmptyTuple();
  while (true) {
    Expected<ValueType> e = ReadType(r, *t, depth);
    if (!e) return e;
    elems.push_back(std::move(e).value());
    t = r.Next();
    if (!t) return t.error();
    if (*t == Tok::RBracket) break;
    if (*t == Tok::End) return Reader::EndError();
    if (*t != Tok::Comma) return ComplexDescription();
    // The token after a comma goes straight to ReadType, so a closing bracket here is rejected and
    // ["tuple",["bool",]] is an error.
    t = r.Next();
    if (!t) return t.error();
  }
  return ValueType::Tuple(std::move(elems));
}

// Reads the object part and the optional list after it; `after` receives the token that
// follows them.
Expected<ValueType> ReadObject(Reader& r, int depth, Expected<Tok>& after) {
  Expected<Tok> t = r.Next();
  if (!t) return t.error();
  if (*t == Tok::End) return Reader::EndError();
  if (*t != Tok::LBrace) return ComplexDescription();
  std::vector<Attribute> attrs;
  std::vector<std::string> names;
  t = r.Next();
  if (!t) return t.error();
  if (*t != Tok::RBrace) {
    while (true) {
      if (*t == Tok::End) return Reader::EndError();
      if (*t != Tok::String) return ComplexDescription();
      // Normalising before the comparison makes two spellings of one normalised name count as
      // duplicates, which are refused here instead of letting the later one win as
      // ValueType::Object does.
      std::string name = NormalizeText(r.text());
      if (std::find(names.begin(), names.end(), name) != names.end()) {
        return Error("duplicate attribute " + unicode::Quote(name) + " in type description");
      }
      t = r.Next();
      if (!t) return t.error();
      if (*t == Tok::End) return Reader::EndError();
      if (*t != Tok::Colon) return ComplexDescription();
      Expected<ValueType> e = ReadNext(r, depth);
      if (!e) return e;
      // This copy must come before the next line, which moves name away.
      names.push_back(name);
      attrs.push_back({std::move(name), std::move(e).value()});
      t = r.Next();
      if (!t) return t.error();
      if (*t == Tok::RBrace) break;
      if (*t == Tok::End) return Reader::EndError();
      if (*t != Tok::Comma) return ComplexDescription();
      t = r.Next();
      if (!t) return t.error();
    }
  }
  std::vector<std::string> optional;
  // Whether an optional list follows is known only by reading one token past the brace. That
  // token, or the one after the list, goes back to ReadType, which must not read another.
  after = r.Next();
  if (!after) return after.error();
  if (*after == Tok::Comma) {
    Error bad("invalid optional attribute list in type description");
    t = r.Next();
    if (!t) return t.error();
    if (*t != Tok::LBracket) return bad;
    t = r.Next();
    if (!t) return t.error();
    if (*t != Tok::RBracket) {
      while (true) {
        if (*t != Tok::String) return bad;
        optional.push_back(NormalizeText(r.text()));
        t = r.Next();
        if (!t) return t.error();
        if (*t == Tok::RBracket) break;
        if (*t != Tok::Comma) return bad;
        t = r.Next();
        if (!t) return t.error();
      }
    }
    after = r.Next();
    if (!after) return after.error();
  }
  return ValueType::ObjectWithOptional(std::move(attrs), std::move(optional));
}

// Takes first as already consumed. A string is a whole type and nothing more is read; a bracketed
// type is read through its own closing bracket, so the caller's next token is the one after the
// type.
Expected<ValueType> ReadType(Reader& r, Tok first, int depth) {
  switch (first) {
    case Tok::End: return Reader::EndError();
    case Tok::String: {
      const std::string& s = r.text();
      if (s == "bool") return ValueType::Bool();
      if (s == "number") return ValueType::Number();
      if (s == "string") return ValueType::String();
      if (s == "dynamic") return ValueType::Dynamic();
      return Error("invalid primitive type name " + unicode::Quote(s));
    }
    case Tok::LBrace: return ComplexDescription();
    case Tok::Other: return Error("invalid type description");
    case Tok::LBracket: break;
    default: return Error("invalid type description");
  }
  // Depth counts the bracketed types around this one, and testing it before any recursion bounds
  // the stack. In ["list",["tuple",["bool"]]] the list is tested as 1 and the tuple as 2; the
  // tuple's inner bracket adds no level, and bool returns above without a test.
  if (depth + 1 > kMaxTypeJsonDepth) return Error("type description is nested too deeply");
  Expected<Tok> t = r.Next();
  if (!t) return t.error();
  if (*t == Tok::End) return Reader::EndError();
  static const std::string_view kKinds[] = {"list", "set", "map", "tuple", "object"};
  if (*t != Tok::String ||
      std::find(std::begin(kKinds), std::end(kKinds), r.text()) == std::end(kKinds)) {
    return Error("invalid complex type kind name");
  }
  // Copied because r.text() changes when a nested type is read, while kind is still compared after
  // that.
  std::string kind = r.text();
  if (auto c = Comma(r); !c) return c.error();
  Expected<ValueType> result = ValueType();
  Expected<Tok> after = Tok::End;
  bool afterRead = false;
  if (kind == "tuple") {
    result = ReadTuple(r, depth + 1);
  } else if (kind == "object") {
    result = ReadObject(r, depth + 1, after);
    afterRead = true;
  } else {
    Expected<ValueType> e = ReadNext(r, depth + 1);
    if (!e) return e;
    result = kind == "list"  ? ValueType::List(std::move(e).value())
             : kind == "set" ? ValueType::Set(std::move(e).value())
                             : ValueType::Map(std::move(e).value());
  }
  if (!result) return result;
  // ReadObject has already taken the token after its part; reading again here would skip the
  // closing bracket.
  if (!afterRead) after = r.Next();
  if (!after) return after.error();
  if (*after == Tok::End) return Reader::EndError();
  if (*after != Tok::RBracket) return Error("unexpected extra data in type description");
  return r.Shared(std::move(result).value());
}

}  // namespace

Expected<std::string> TypeToJson(const ValueType& t) {
  std::string out;
  if (auto r = Write(t, out); !r) return r.error();
  return out;
}

namespace {

Expected<ValueType> Read(std::string_view json, TypeInterner* interner) {
  Reader r(json, interner);
  Expected<Tok> first = r.Next();
  if (!first) return first.error();
  Expected<ValueType> t = ReadType(r, *first, 0);
  if (!t) return t;
  // Only the end of input or a closing bracket may follow; nothing after it is examined.
  Expected<Tok> next = r.Next();
  // A scan error here also falls through to the messages below, so its own text is not reported.
  if (next && (*next == Tok::End || *next == Tok::RBracket || *next == Tok::RBrace)) return t;
  if (*first == Tok::String) return Error("extraneous data after type description");
  return Error("unexpected extra data in type description");
}

}  // namespace

Expected<ValueType> TypeFromJson(std::string_view json) { return Read(json, nullptr); }

// The interner must not be used by another thread during the call. Inner types finished before an
// error stay remembered in it even though the call fails.
Expected<ValueType> TypeFromJson(std::string_view json, TypeInterner& interner) {
  return Read(json, &interner);
}

}  // namespace ovpolicy::value
