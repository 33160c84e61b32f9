/*
 * Converts typed values to JSON text and back. ValueToJson refuses marked values, then lets Writer
 * walk the value recursively and append to a single string, which is dropped if any part fails.
 * ValueFromJsonImplied runs a Reader over the text: it pulls tokens one at a time and builds
 * values whose types follow from the document, with arrays as tuples. For the shallower levels
 * Reader remembers the last object names and tuple type, so rows of the same shape share them.
 * Failures travel upwards as Expected errors.
 */
#include "value/json.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonscan/scanner.h"
#include "unicode/quote.h"
#include "value/object_rows.h"
#include "value/text.h"
#include "value/type_json.h"
#include "value/value_node.h"

namespace ovpolicy::value {

namespace {

// Appends to a string owned by the caller, which must outlive the writer. After an error the
// string holds the text written so far, so the caller has to discard it.
class Writer {
 public:
  Writer(JsonStyle style, std::string& out) : indent_(style == JsonStyle::Indent2), out_(out) {}

  Expected<void> Write(const TypedValue& v, int level) {
    if (v.IsNoValue()) return Error(std::string(kValueRequired));
    if (!v.IsKnown()) return Error("cannot serialize unknown value as JSON");
    // Handled before the switch on the type, because a null can have the dynamic type, which the
    // switch would turn into an error.
    if (v.IsNull()) {
      out_ += "null";
      return {};
    }
    const ValueType& t = v.Type();
    switch (t.Kind()) {
      case TypeKind::Bool: out_ += v.AsBool() ? "true" : "false"; return {};
      case TypeKind::Number: {
        Number n = v.AsNumber();
        // JSON has no notation for an infinite number, so this fails instead of writing something
        // a parser would reject.
        if (n.IsInfinite()) return Error("cannot serialize infinity as JSON");
        out_ += n.ToDecimalString();
        return {};
      }
      case TypeKind::String: AppendJsonString(out_, v.AsString()); return {};
      case TypeKind::Capsule: {
        const CapsuleType* c = t.CapsuleTypeOf();
        if (c == nullptr || !c->Ops().ToJson) {
          return Error("cannot serialize " + t.FriendlyName() + " as JSON");
        }
        Expected<std::string> j = c->Ops().ToJson(v.EncapsulatedValue());
        if (!j) return j.error();
        // The text from the capsule's own operation goes in as it is, neither checked nor indented
        // again, so the operation has to return complete, well-formed JSON.
        out_ += *j;
        return {};
      }
      case TypeKind::List:
      case TypeKind::Set:
      case TypeKind::Tuple: return WriteCollection(v, level, false);
      case TypeKind::Map:
      case TypeKind::Object: return WriteCollection(v, level, true);
      case TypeKind::Nil:
      // No null or unknown gets this far, so a value of one of these types has nothing that could
      // be written.
      case TypeKind::Dynamic: break;
    }
    return Error(std::string(kValueRequired));
  }

 private:
  void NewLine(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  Expected<void> WriteCollection(const TypedValue& v, int level, bool keyed) {
    out_ += keyed ? '{' : '[';
    bool first = true;
    for (const Element& e : v.Elements()) {
      if (!first) out_ += ',';
      first = false;
      if (indent_) NewLine(level + 1);
      if (keyed) {
        AppendJsonString(out_, e.Key.AsString());
        out_ += indent_ ? ": " : ":";
      }
      if (auto r = Write(e.Value, level + 1); !r) return r;
    }
    // Still having first set means no element was written, so an empty collection stays on one
    // line as {} or []. Otherwise the closing bracket goes on a line of its own, indented two
    // spaces less than the elements.
    if (indent_ && !first) NewLine(level);
    out_ += keyed ? '}' : ']';
    return {};
  }

  bool indent_;
  std::string& out_;
};

// Reads one document from a view of the text, which must stay valid meanwhile. The read methods
// get the first token of a value from their caller and consume the input up to the end of that
// value.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in), scan_(in) {}

  Expected<TypedValue> Document() {
    jsonscan::Token tok;
    if (!scan_.Next(tok)) return SyntaxError();
    Expected<TypedValue> v = Read(tok, 0);
    if (!v) return v;
    // Only one top-level value is allowed: for "1 2" the scanner is not at the end after the 1,
    // and the error gives the place where it stopped.
    if (!scan_.AtEnd()) return Error(jsonscan::ScanError{false, scan_.Offset()}.Message(in_));
    return v;
  }

 private:
  Error SyntaxError() const { return Error(scan_.error().Message(in_)); }
  Error EndError() const { return Error(jsonscan::ScanError{true, in_.size()}.Message(in_)); }
  Error Unexpected(const jsonscan::Token& tok) const {
    if (tok.Kind == jsonscan::TokenKind::End) return EndError();
    return Error(jsonscan::ScanError{false, tok.Begin}.Message(in_));
  }

  Expected<TypedValue> Read(const jsonscan::Token& tok, int depth) {
    using jsonscan::TokenKind;
    switch (tok.Kind) {
      case TokenKind::String: return StringVal(scan_.DecodeString(tok));
      case TokenKind::Number: return ParseNumberVal(scan_.Text(tok));
      case TokenKind::True: return BoolVal(true);
      case TokenKind::False: return BoolVal(false);
      // A JSON null does not tell what type it stands for, so it gets the dynamic type.
      case TokenKind::Null: return NullVal(ValueType::Dynamic());
      case TokenKind::LBracket:
      case TokenKind::LBrace:
        // Tested before descending, which bounds the recursion. The outermost container is tested
        // with depth 0, so exactly kMaxValueJsonDepth nested containers are accepted.
        if (depth >= kMaxValueJsonDepth) return Error("JSON document is nested too deeply");
        return tok.Kind == TokenKind::LBracket ? ReadArray(depth + 1) : ReadObject(depth + 1);
      default: return Unexpected(tok);
    }
  }

  // Reads the token after an element: a comma (true) or `close` (false).
  Expected<bool> Separator(jsonscan::TokenKind close) {
    jsonscan::Token tok;
    if (!scan_.Next(tok)) return SyntaxError();
    if (tok.Kind == jsonscan::TokenKind::Comma) return true;
    if (tok.Kind == close) return false;
    return Unexpected(tok);
  }

  Expected<TypedValue> ReadArray(int depth) {
    std::vector<TypedValue> elems;
    jsonscan::Token tok;
    if (!scan_.Next(tok)) return SyntaxError();
    // A closing bracket is accepted only here, directly after the opening one. After a comma the
    // next token goes to Read, which rejects the bracket, so [1,] is an error.
    if (tok.Kind != jsonscan::TokenKind::RBracket) {
      while (true) {
        Expected<TypedValue> e = Read(tok, depth);
        if (!e) return e;
        elems.push_back(std::move(*e));
        Expected<bool> more = Separator(jsonscan::TokenKind::RBracket);
        if (!more) return more.error();
        if (!*more) break;
        if (!scan_.Next(tok)) return SyntaxError();
      }
    }
    return Tuple(std::move(elems), depth);
  }

  // The tuple of `elems`, reusing the type of the previous tuple read at `depth` when the
  // elements' types are the same.
  Expected<TypedValue> Tuple(std::vector<TypedValue> elems, int depth) {
    // Empty tuples bypass the cache and leave the remembered type in place for the next row that
    // has elements.
    if (elems.empty() || static_cast<std::size_t>(depth) >= kShapedDepths) {
      return TupleVal(std::move(elems));
    }
    ValueType& cached = tuples_[depth];
    if (cached.IsNil() || cached.TupleElementTypes().size() != elems.size()) {
      Expected<TypedValue> t = TupleVal(std::move(elems));
      if (t) cached = t->Type();
      return t;
    }
    const auto types = cached.TupleElementTypes();
    int valueDepth = 0;
    for (std::size_t i = 0; i < elems.size(); ++i) {
      // One differing element type is enough to build the tuple afresh and remember its type
      // instead. After [1,"a"] the row [2,"b"] reuses the type, while [2,3] differs at index 1.
      if (!(elems[i].Type() == types[i])) {
        Expected<TypedValue> t = TupleVal(std::move(elems));
        if (t) cached = t->Type();
        return t;
      }
      valueDepth = std::max(valueDepth, static_cast<int>(elems[i].Depth()));
    }
    // This path does not go through TupleVal, so the depth limit is enforced here. The tuple is
    // one level deeper than its deepest element.
    if (valueDepth + 1 > kMaxValueDepth) return Error(std::string(kNestedTooDeeply));
    return detail::MakeContent(cached, std::move(elems));
  }

  // Reads an object. The objects at one depth usually repeat one list of names, as the rows of
  // a data file do: while the names match the previous object's, no name is looked up and the
  // names' order and the object type are reused.
  Expected<TypedValue> ReadObject(int depth) {
    std::unique_ptr<ObjectRows>* cached =
        static_cast<std::size_t>(depth) < kShapedDepths ? &shapes_[depth] : nullptr;
    // Points into the remembered shape of this depth. Nested objects use deeper slots, so the
    // names stay valid until the slot is replaced at the end of this method.
    const std::vector<std::string>* prev = cached && *cached ? &(*cached)->Names() : nullptr;
    bool same = prev != nullptr;  // every name so far equals the previous object's, in order
    std::vector<std::string> keys;
    std::vector<TypedValue> vals;
    if (prev) {
      keys.reserve(prev->size());
      vals.reserve(prev->size());
    }
    std::set<std::string, std::less<>> seen;  // filled once the names differ
    jsonscan::Token tok;
    if (!scan_.Next(tok)) return SyntaxError();
    if (tok.Kind != jsonscan::TokenKind::RBrace) {
      while (true) {
        if (tok.Kind != jsonscan::TokenKind::String) return Unexpected(tok);
        std::string key = NormalizeText(scan_.DecodeString(tok));
        // While the names match they are a prefix of a list without duplicates, so no set is
        // needed. At the first difference the names read so far are entered at once. With a, b
        // remembered, reading a, b, a runs past the list, fills the set with a and b, and the
        // second a is then reported as a duplicate.
        if (same && (keys.size() >= prev->size() || (*prev)[keys.size()] != key)) {
          same = false;
          seen.insert(keys.begin(), keys.end());
        }
        if (!same && !seen.insert(key).second) {
          return Error("duplicate key " + unicode::Quote(key) + " in JSON object");
        }
        if (!scan_.Next(tok)) return SyntaxError();
        if (tok.Kind != jsonscan::TokenKind::Colon) return Unexpected(tok);
        if (!scan_.Next(tok)) return SyntaxError();
        Expected<TypedValue> e = Read(tok, depth);
        if (!e) return e;
        keys.push_back(std::move(key));
        vals.push_back(std::move(*e));
        Expected<bool> more = Separator(jsonscan::TokenKind::RBrace);
        if (!more) return more.error();
        if (!*more) break;
        if (!scan_.Next(tok)) return SyntaxError();
      }
    }
    // The count matters too: an object that stops early matches every name it has, yet lacks some
    // of the remembered ones and needs its own shape. When same is true, prev and cached are not
    // null.
    if (same && keys.size() == prev->size()) return (*cached)->Build(std::move(vals));
    if (cached == nullptr) {
      std::vector<std::pair<std::string, TypedValue>> attrs;
      attrs.reserve(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        attrs.emplace_back(std::move(keys[i]), std::move(vals[i]));
      }
      return ObjectVal(std::move(attrs));
    }
    *cached = std::make_unique<ObjectRows>(keys);
    // The values are still in the order read, which is the order of the names just given to the
    // new ObjectRows. Replacing the slot has ended the life of the names behind prev.
    return (*cached)->Build(std::move(vals));
  }

  // Containers are numbered from 1, as Read passes depth + 1, so slot 0 stays empty and levels 1
  // to 15 are remembered. Deeper levels build their types anew each time.
  static constexpr std::size_t kShapedDepths = 16;

  std::string_view in_;
  jsonscan::Scanner scan_;
  std::unique_ptr<ObjectRows> shapes_[kShapedDepths];  // the last object read at each depth
  ValueType tuples_[kShapedDepths];                    // the last tuple type at each depth
};

}  // namespace

Expected<std::string> ValueToJson(const TypedValue& v, JsonStyle style) {
  // One check of the whole value, nested parts included, so Writer does not look for marks itself.
  if (v.ContainsMarked()) return Error("value has marks, so it cannot be serialized");
  std::string out;
  Writer w(style, out);
  if (auto r = w.Write(v, 0); !r) return r.error();
  return out;
}

// No target type is given, so [1,"a"] becomes a tuple of a number and a string.
Expected<TypedValue> ValueFromJsonImplied(std::string_view json) { return Reader(json).Document(); }

}  // namespace ovpolicy::value
