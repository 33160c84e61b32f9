/*
 * Parses JSON text into a tree of values by recursive descent over the scanner's tokens, checking
 * the syntax of the whole document even where it keeps little of it. Read handles one value and
 * hands containers to Array or Object, or hands the value to Skip once it lies below the kept
 * depth. They share the current token tok_: a value starts with its first token there and, on
 * success, ends with its last one there. A false return means err_ has been set, and Document
 * turns that into the result.
 */
#include "jsondoc/document.h"

#include <optional>

#include "jsonscan/scanner.h"
#include "unicode/quote.h"

namespace ovpolicy::jsondoc {

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "a boolean";
    case Type::Number: return "a number";
    case Type::String: return "a string";
    case Type::Array: return "an array";
    case Type::Object: return "an object";
  }
  // Reached only by a Type that is none of the enumerators.
  return "null";
}

namespace {

using jsonscan::TokenKind;

// Serves one Document call, since the scanner has then advanced and err_ is not cleared. It holds
// only a view of the document, whose bytes must outlive it.
class Reader {
 public:
  Reader(std::string_view doc, int keepDepth) : doc_(doc), scan_(doc), keepDepth_(keepDepth) {}

  errors::Result<Value> Document() {
    Value v;
    // Either call sets err_ before it returns false, so there is an error to dereference. The
    // top-level value is level 1.
    if (!Next() || !Read(tok_, v, 1)) return *err_;
    // White space after the value is accepted, anything else is not: "{} x" fails naming the x at
    // offset 3.
    if (!scan_.AtEnd()) {
      return errors::Error("invalid character " + unicode::Quote(doc_.substr(scan_.Offset(), 1)) +
                           " after top-level value at offset " + std::to_string(scan_.Offset()));
    }
    return v;
  }

 private:
  bool Next() {
    if (scan_.Next(tok_)) return true;
    err_ = errors::Error(scan_.error().Message(doc_));
    return false;
  }

  bool Unexpected(const jsonscan::Token& t) {
    jsonscan::ScanError e{t.Kind == TokenKind::End,
                          t.Kind == TokenKind::End ? doc_.size() : t.Begin};
    err_ = errors::Error(e.Message(doc_));
    return false;
  }

  // Reads the value that begins with token `t` (already read) into `v`.
  bool Read(const jsonscan::Token& t, Value& v, int depth) {
    // `t` refers to tok_, which later tokens overwrite, so the span is taken first. For a
    // container this End covers only the opening bracket until its closing token replaces it.
    v.Begin = t.Begin;
    v.End = t.End;
    if (depth > keepDepth_) return Skip(t, v, depth);
    switch (t.Kind) {
      case TokenKind::Null: v.Type = Type::Null; return true;
      case TokenKind::True:
        v.Type = Type::Bool;
        v.Text = "true";
        return true;
      case TokenKind::False:
        v.Type = Type::Bool;
        v.Text = "false";
        return true;
      case TokenKind::Number:
        v.Type = Type::Number;
        // The number stays as source text, so no precision or spelling is lost: -2.5e3 is kept as
        // written.
        v.Text = std::string(scan_.Text(t));
        return true;
      case TokenKind::String:
        v.Type = Type::String;
        v.Text = scan_.DecodeString(t);
        return true;
      case TokenKind::LBracket:
      case TokenKind::LBrace:
        // Only containers are bounded: a 257th nested bracket fails, but a scalar inside the 256th
        // array, itself at level 257, is accepted.
        if (depth > kMaxDepth) {
          err_ =
              errors::Error("JSON nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
          return false;
        }
        return t.Kind == TokenKind::LBracket ? Array(v, depth) : Object(v, depth);
      default: return Unexpected(t);
    }
  }

  // Checks the value that begins with token `t` as Read does, keeping its type and span only.
  bool Skip(const jsonscan::Token& t, Value& v, int depth) {
    switch (t.Kind) {
      case TokenKind::Null: v.Type = Type::Null; return true;
      case TokenKind::True:
      case TokenKind::False: v.Type = Type::Bool; return true;
      case TokenKind::Number: v.Type = Type::Number; return true;
      case TokenKind::String: v.Type = Type::String; return true;
      case TokenKind::LBracket:
      case TokenKind::LBrace: break;
      default: return Unexpected(t);
    }
    if (depth > kMaxDepth) {
      err_ = errors::Error("JSON nesting is deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    // The kind and the closing token must be worked out before Next, which changes the token `t`
    // refers to.
    const bool array = t.Kind == TokenKind::LBracket;
    v.Type = array ? Type::Array : Type::Object;
    const TokenKind close = array ? TokenKind::RBracket : TokenKind::RBrace;
    // One scratch value serves all children, as nothing of them is kept.
    Value child;
    if (!Next()) return false;
    if (tok_.Kind != close) {
      while (true) {
        if (!array) {
          if (tok_.Kind != TokenKind::String) return Unexpected(tok_);
          if (!Next()) return false;
          if (tok_.Kind != TokenKind::Colon) return Unexpected(tok_);
          if (!Next()) return false;
        }
        if (!Skip(tok_, child, depth + 1) || !Next()) return false;
        if (tok_.Kind == close) break;
        if (tok_.Kind != TokenKind::Comma) return Unexpected(tok_);
        if (!Next()) return false;
      }
    }
    v.End = tok_.End;
    return true;
  }

  bool Array(Value& v, int depth) {
    v.Type = Type::Array;
    if (!Next()) return false;
    if (tok_.Kind != TokenKind::RBracket) {
      v.Items.reserve(4);  // small containers allocate once
      while (true) {
        // The element is built in place and read through back(). Nested reads append only to that
        // element's own containers, so the reference holds until the next round.
        v.Items.emplace_back();
        if (!Read(tok_, v.Items.back(), depth + 1) || !Next()) return false;
        if (tok_.Kind == TokenKind::RBracket) break;
        if (tok_.Kind != TokenKind::Comma) return Unexpected(tok_);
        // A value must follow a comma: in "[1,]" the next Read gets the "]" and reports it at
        // offset 3.
        if (!Next()) return false;
      }
    }
    v.End = tok_.End;
    return true;
  }

  bool Object(Value& v, int depth) {
    v.Type = Type::Object;
    if (!Next()) return false;
    if (tok_.Kind != TokenKind::RBrace) {
      v.Members.reserve(4);
      while (true) {
        if (tok_.Kind != TokenKind::String) return Unexpected(tok_);
        // Decoded before Next overwrites tok_. Repeated keys are not merged; each becomes its own
        // member.
        std::string key = scan_.DecodeString(tok_);
        if (!Next()) return false;
        if (tok_.Kind != TokenKind::Colon) return Unexpected(tok_);
        if (!Next()) return false;
        v.Members.push_back(Member{std::move(key), Value{}});
        if (!Read(tok_, v.Members.back().Value, depth + 1) || !Next()) return false;
        if (tok_.Kind == TokenKind::RBrace) break;
        if (tok_.Kind != TokenKind::Comma) return Unexpected(tok_);
        if (!Next()) return false;
      }
    }
    v.End = tok_.End;
    return true;
  }

  std::string_view doc_;
  jsonscan::Scanner scan_;
  jsonscan::Token tok_;
  std::optional<errors::Error> err_;
  int keepDepth_;
};

}  // namespace

// Scalars in the deepest permitted array sit at level kMaxDepth + 1, so this depth keeps their
// text too and Skip is never entered.
errors::Result<Value> Parse(std::string_view doc) { return Reader(doc, kMaxDepth + 1).Document(); }

errors::Result<Value> ParseShallow(std::string_view doc, int keepDepth) {
  return Reader(doc, keepDepth).Document();
}

}  // namespace ovpolicy::jsondoc
