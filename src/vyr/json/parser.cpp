#include "vyr/json/parser.h"

#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "unicode/suggest.h"
#include "value/number.h"
#include "value/value.h"
#include "vyr/json/item_runs.h"
#include "vyr/json/literal.h"
#include "vyr/json/node_arena.h"
#include "vyr/json/peeker.h"
#include "vyr/json/plain_bytes.h"
#include "vyr/json/scanner.h"
#include "vyr/json/scratch_list.h"
#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/scanner.h"

namespace ovpolicy::vyr::json {
namespace {

constexpr std::string_view kValueStartDetail =
    "A JSON value must start with a brace, a bracket, a number, a string, or a keyword.";

// The fixed-text diagnostics of the parser.
enum class Problem {
  MissingArrayElement,
  MissingJsonValue,
  MissingValue,
  InvalidStart,
  InvalidPropertyName,
  MissingObjectValue,
  EqualsForColon,
  MissingColon,
  TrailingCommaObject,
  UnclosedObject,
  MismatchedBraces,
  ObjectMissingComma,
  TrailingCommaArray,
  InvalidArrayValue,
  MismatchedBrackets,
  UnclosedArray,
  ArrayMissingComma,
  InvalidNumber,
};

struct ProblemText {
  std::string_view summary;
  std::string_view detail;
};

ProblemText TextOf(Problem p) {
  switch (p) {
    case Problem::MissingArrayElement: return {"Missing array element value", kValueStartDetail};
    case Problem::MissingJsonValue: return {"Missing JSON value", kValueStartDetail};
    case Problem::MissingValue: return {"Missing value", "The JSON data ends prematurely."};
    case Problem::InvalidStart: return {"Invalid start of value", kValueStartDetail};
    case Problem::InvalidPropertyName:
      return {"Invalid object property name", "A JSON object property name must be a string"};
    case Problem::MissingObjectValue:
      return {"Missing object value",
              "A JSON object attribute must have a value, introduced by a colon."};
    case Problem::EqualsForColon:
      return {"Missing property value colon",
              "JSON uses a colon as its name/value delimiter, not an equals sign."};
    case Problem::MissingColon:
      return {"Missing property value colon",
              "A colon must appear between an object property's name and its value."};
    case Problem::TrailingCommaObject:
      return {"Trailing comma in object",
              "JSON does not permit a trailing comma after the final property in an object."};
    case Problem::UnclosedObject:
      return {"Unclosed object", "No closing brace was found for this JSON object."};
    case Problem::MismatchedBraces:
      return {"Mismatched braces", "A JSON object must be closed with a brace, not a bracket."};
    case Problem::ObjectMissingComma:
      return {"Missing attribute seperator comma",
              "A comma must appear between each property definition in an object."};
    case Problem::TrailingCommaArray:
      return {"Trailing comma in array",
              "JSON does not permit a trailing comma after the final value in an array."};
    case Problem::InvalidArrayValue:
      return {"Invalid array value", "A colon is not used to introduce values in a JSON array."};
    case Problem::MismatchedBrackets:
      return {"Mismatched brackets", "A JSON array must be closed with a bracket, not a brace."};
    case Problem::UnclosedArray:
      return {"Unclosed array", "No closing bracket was found for this JSON array."};
    case Problem::ArrayMissingComma:
      return {"Missing attribute seperator comma",
              "A comma must appear between each value in an array."};
    case Problem::InvalidNumber:
      return {"Invalid JSON number", "There is a syntax error in the given JSON number."};
  }
  return {"", ""};
}

// The recursive-descent parser over the tokens of one source, pulled from the scanner one at a
// time; the nodes it makes live in one arena per parse. `depth` is the number of objects and
// arrays that enclose the value being parsed. Only ParseValue, ParseObject and ParseArray
// recurse; everything that builds texts or ranges lives in functions kept out of line, so each
// level of nesting costs a small, fixed amount of stack.
class Parser {
 public:
  Parser(std::string_view src, const std::string& filename, vyr::Pos start, std::size_t maxDepth)
      : p_(src, vyr::FileName(filename), start), maxDepth_(maxDepth) {}

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  /// Nodes made from now on free their memory with the last of them.
  ~Parser() { arena_->Done(); }

  Peeker& Cursor() { return p_; }

  // Always returns a node; an InvalidVal over the first token when the value failed.
  NodePtr ParseValue(vyr::Diagnostics& diags, std::size_t depth) {
    const Token start = p_.Peek();  // a copy: parsing moves past it
    NodePtr node;
    switch (start.Type) {
      case TokenBraceO:
        if (TooDeep(depth)) return SkipTooDeep(diags);
        node = ParseObject(diags, depth);
        break;
      case TokenBrackO:
        if (TooDeep(depth)) return SkipTooDeep(diags);
        node = ParseArray(diags, depth);
        break;
      case TokenNumber: node = ParseNumber(diags); break;
      case TokenString: node = ParseString(diags); break;
      case TokenKeyword: node = ParseKeyword(diags); break;
      case TokenBrackC: Report(diags, Problem::MissingArrayElement, start); break;
      case TokenBraceC: Report(diags, Problem::MissingJsonValue, start); break;
      case TokenEOF: Report(diags, Problem::MissingValue, start); break;
      default: Report(diags, Problem::InvalidStart, start); break;
    }
    if (!node) return Invalid(start);
    return node;
  }

 private:
  // A node of the tree, in the tree's arena.
  template <class T, class... Args>
  NodePtr New(Args&&... args) const {
    return std::allocate_shared<T>(NodeArenaAllocator<T>(arena_), std::forward<Args>(args)...);
  }

  // `text` kept in a word, a long one in the tree's arena.
  KeptText KeepText(std::string_view text) const {
    const std::size_t room = KeptText::Room(text.size());
    return KeptText::Lay(room == 0 ? nullptr : arena_->AllocateText(room, KeptText::kRoomAlign),
                         text);
  }

  // Decodes the string token `token` and hands its text to `keep`, which copies it into the
  // tree's arena, setting `text` to what it returns; false, keeping nothing, when it does not
  // decode. A token of plain bytes alone
  // is its text between the quotes, kept at once; any other is decoded first.
  template <class Text, class Keep>
  bool DecodeInArena(std::string_view token, Text& text, Keep keep) const {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      std::size_t i = 1;
      while (kPlainAscii[static_cast<unsigned char>(token[i])]) ++i;
      if (i == token.size() - 1) {
        text = keep(token.substr(1, i - 1));
        return true;
      }
    }
    DecodedString dec = DecodeString(token);
    if (!dec.Ok) return false;
    text = keep(dec.Text);
    return true;
  }

  // Whether an object or array at `depth` would nest beyond the limit or the thread's stack.
  bool TooDeep(std::size_t depth) const {
    return depth >= maxDepth_ || vyr::StackNearlyExhausted();
  }

  // Adds the problem's diagnostic with the token's range as subject.
  [[gnu::noinline]] void Report(vyr::Diagnostics& diags, Problem problem,
                                const Token& subject) const {
    ReportAt(diags, problem, p_.RangeOf(subject));
  }

  [[gnu::noinline]] static void ReportAt(vyr::Diagnostics& diags, Problem problem,
                                         vyr::Range subject) {
    const ProblemText text = TextOf(problem);
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, std::string(text.summary),
                                     std::string(text.detail), std::move(subject)));
  }

  [[gnu::noinline]] NodePtr Invalid(const Token& tok) const {
    return New<InvalidVal>(p_.RangeOf(tok));
  }

  // A value that would nest beyond the limit: reported at its opening token and passed over,
  // up to its matching closing token (braces and brackets counted together) or the end.
  [[gnu::noinline]] NodePtr SkipTooDeep(vyr::Diagnostics& diags) {
    const Token open = p_.Read();
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Nesting too deep",
                                     "JSON objects and arrays may be nested at most " +
                                         std::to_string(maxDepth_) + " levels deep.",
                                     p_.RangeOf(open)));
    std::size_t level = 1;
    while (level > 0 && p_.Peek().Type != TokenEOF) {
      const TokenType t = p_.Read().Type;
      if (t == TokenBraceO || t == TokenBrackO) ++level;
      if (t == TokenBraceC || t == TokenBrackC) --level;
    }
    return Invalid(open);
  }

  // The recovery skip from a token already taken: a depth counter starting at 1, raised by
  // `open` and lowered by `close`; ends (with that token taken) once a closing token leaves it
  // at 1 or less, or at the end of input.
  [[gnu::noinline]] void Recover(TokenType taken, TokenType open, TokenType close) {
    std::size_t level = 1;
    for (;;) {
      if (taken == open) {
        ++level;
      } else if (taken == close) {
        --level;
        if (level <= 1) return;
      } else if (taken == TokenEOF) {
        return;
      }
      taken = p_.Read().Type;
    }
  }

  // Takes the token after a value, runs the recovery skip from it and reports `problem` at the
  // token current after the skip.
  [[gnu::noinline]] void SkipAndReport(vyr::Diagnostics& diags, Problem problem, TokenType open,
                                       TokenType close) {
    Recover(p_.Read().Type, open, close);
    Report(diags, problem, p_.Peek());
  }

  // The node gets a list of exactly its size; the scratch list is left empty for reuse.
  [[gnu::noinline]] NodePtr MakeObject(ScratchList<ObjectAttr>& attrs, const Token& open,
                                       const Token& close) const {
    vyr::Range openRange = p_.RangeOf(open);
    vyr::Range closeRange = p_.RangeOf(close);
    vyr::Range src = vyr::RangeBetween(openRange, closeRange);
    return New<ObjectVal>(KeepAttrs(attrs, arena_), std::move(src), std::move(openRange),
                          std::move(closeRange));
  }

  [[gnu::noinline]] NodePtr MakeArray(ScratchList<NodePtr>& values, const Token& open,
                                      const Token& close) const {
    vyr::Range openRange = p_.RangeOf(open);
    vyr::Range src = vyr::RangeBetween(openRange, p_.RangeOf(close));
    return New<ArrayVal>(KeepValues(values, arena_), std::move(src), std::move(openRange));
  }

  // The scratch list that the object or array at `depth` collects its items in: reused by every
  // value at that depth, so that collecting costs no allocation once the lists have grown.
  template <class T>
  static ScratchList<T>& Scratch(std::deque<ScratchList<T>>& lists, std::size_t depth) {
    while (lists.size() <= depth) lists.emplace_back();
    ScratchList<T>& list = lists[depth];
    list.Clear();
    return list;
  }

  // Takes the string token of a property name and appends a property with its decoded text and
  // range (and no value yet). When the token does not decode, appends nothing and leaves the
  // token current, for ParseValue to report.
  [[gnu::noinline]] bool ParseName(ScratchList<ObjectAttr>& attrs) {
    const Token tok = p_.Peek();
    KeptText text;
    if (!DecodeInArena(tok.Bytes, text, [this](std::string_view t) { return KeepText(t); })) {
      return false;
    }
    p_.Read();
    attrs.Append(ObjectAttr{text, nullptr, p_.RangeOf(tok)});
    return true;
  }

  NodePtr ParseObject(vyr::Diagnostics& diags, std::size_t depth) {
    const Token open = p_.Read();
    ScratchList<ObjectAttr>& attrs = Scratch(attrScratch_, depth);
    for (;;) {
      if (p_.Peek().Type == TokenBraceC) break;
      // A string name is decoded straight into the property (as ParseValue would, without the
      // node); any other token goes through ParseValue to get its diagnostics.
      if (p_.Peek().Type != TokenString || !ParseName(attrs)) {
        NodePtr name = ParseValue(diags, depth + 1);
        ReportAt(diags, Problem::InvalidPropertyName, name->StartRange());
        return nullptr;
      }
      const Token colon = p_.Read();
      if (colon.Type != TokenColon) {
        Recover(colon.Type, TokenBraceO, TokenBraceC);
        const Problem problem = colon.Type == TokenBraceC || colon.Type == TokenComma
                                    ? Problem::MissingObjectValue
                                : colon.Type == TokenEquals ? Problem::EqualsForColon
                                                            : Problem::MissingColon;
        Report(diags, problem, colon);
        return nullptr;
      }
      attrs.Last().Value = ParseValue(diags, depth + 1);
      switch (p_.Peek().Type) {
        case TokenComma: {
          const Token comma = p_.Read();
          if (p_.Peek().Type == TokenBraceC) {
            Report(diags, Problem::TrailingCommaObject, comma);
            return nullptr;
          }
          continue;
        }
        case TokenEOF: Report(diags, Problem::UnclosedObject, open); return nullptr;
        case TokenBrackC:
          p_.Read();
          Report(diags, Problem::MismatchedBraces, p_.Peek());
          return nullptr;
        case TokenBraceC: break;
        default:
          SkipAndReport(diags, Problem::ObjectMissingComma, TokenBraceO, TokenBraceC);
          return nullptr;
      }
      break;  // TokenBraceC
    }
    const Token close = p_.Read();
    return MakeObject(attrs, open, close);
  }

  NodePtr ParseArray(vyr::Diagnostics& diags, std::size_t depth) {
    const Token open = p_.Read();
    ScratchList<NodePtr>& values = Scratch(valueScratch_, depth);
    for (;;) {
      if (p_.Peek().Type == TokenBrackC) break;
      values.Append(ParseValue(diags, depth + 1));
      switch (p_.Peek().Type) {
        case TokenComma: {
          const Token comma = p_.Read();
          if (p_.Peek().Type == TokenBrackC) {
            Report(diags, Problem::TrailingCommaArray, comma);
            return nullptr;
          }
          continue;
        }
        case TokenColon:
          SkipAndReport(diags, Problem::InvalidArrayValue, TokenBrackO, TokenBrackC);
          return nullptr;
        case TokenBrackC: break;
        case TokenBraceC:
          SkipAndReport(diags, Problem::MismatchedBrackets, TokenBrackO, TokenBrackC);
          return nullptr;
        case TokenEOF: Report(diags, Problem::UnclosedArray, open); return nullptr;
        default:
          SkipAndReport(diags, Problem::ArrayMissingComma, TokenBrackO, TokenBrackC);
          return nullptr;
      }
      break;  // TokenBrackC
    }
    const Token close = p_.Read();
    return MakeArray(values, open, close);
  }

  [[gnu::noinline]] NodePtr ParseNumber(vyr::Diagnostics& diags) {
    const Token tok = p_.Read();
    if (IsJsonNumber(tok.Bytes)) {
      value::Expected<value::Number> num = value::Number::Parse(tok.Bytes);
      if (num.has_value()) {
        return New<NumberVal>(std::move(num).value(), KeepText(tok.Bytes), p_.RangeOf(tok));
      }
    }
    Report(diags, Problem::InvalidNumber, tok);
    return nullptr;
  }

  [[gnu::noinline]] NodePtr ParseString(vyr::Diagnostics& diags) {
    const Token tok = p_.Read();
    KeptText text;
    vyr::Range range = p_.RangeOf(tok);
    if (DecodeInArena(tok.Bytes, text, [this](std::string_view t) { return KeepText(t); })) {
      return New<StringVal>(text, std::move(range));
    }
    const DecodedString dec = DecodeString(tok.Bytes);
    // The failure points at one column, `ErrorOffset` columns and bytes after the token's start.
    vyr::Range subject = range;
    const auto off = static_cast<std::int64_t>(dec.ErrorOffset);
    subject.Start = vyr::Pos{range.Start.Line, range.Start.Column + off, range.Start.Byte + off};
    subject.End =
        vyr::Pos{range.Start.Line, range.Start.Column + off + 1, range.Start.Byte + off + 1};
    std::optional<vyr::Range> context;
    if (subject != range) context = range;
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Invalid JSON string",
                                     "There is a syntax error in the given JSON string.",
                                     std::move(subject), std::move(context)));
    return nullptr;
  }

  [[gnu::noinline]] NodePtr ParseKeyword(vyr::Diagnostics& diags) {
    const Token tok = p_.Read();
    const std::string_view text = tok.Bytes;
    if (text == "null") return New<NullVal>(p_.RangeOf(tok));
    if (text == "true") return New<BooleanVal>(true, p_.RangeOf(tok));
    if (text == "false") return New<BooleanVal>(false, p_.RangeOf(tok));
    std::string detail;
    if (text == "NaN" || text == "Infinity" || text == "undefined") {
      detail = "The JavaScript identifier " + unicode::Quote(text) + " cannot be used in JSON.";
    } else {
      detail = unicode::Quote(text) + " is not a valid JSON keyword.";
      const std::string suggestion = KeywordSuggestion(text);
      if (!suggestion.empty()) detail += " Did you mean " + unicode::Quote(suggestion) + "?";
    }
    diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Invalid JSON keyword", std::move(detail),
                                     p_.RangeOf(tok)));
    return nullptr;
  }

  Peeker p_;
  std::size_t maxDepth_;
  NodeArena* arena_ = NodeArena::New();
  // Per depth; a deque, so that a list stays in place while deeper ones are added.
  std::deque<ScratchList<ObjectAttr>> attrScratch_;
  std::deque<ScratchList<NodePtr>> valueScratch_;
};

}  // namespace

std::string KeywordSuggestion(std::string_view text) {
  static const std::array<std::string, 3> kKeywords{"false", "true", "null"};
  return unicode::NameSuggestion(text, kKeywords);
}

ParseResult ParseFileContent(std::string_view src, const std::string& filename, vyr::Pos start,
                             std::size_t maxDepth) {
  ParseResult res;
  // Positions are 32 bits wide: a longer source is refused and read as empty.
  if (auto tooLong = vyrsyntax::SourceTooLong(src, filename, start)) {
    res.Diags.Append(std::move(tooLong));
    src = src.substr(0, 0);
  }
  Parser parser(src, filename, start, maxDepth);
  res.Root = parser.ParseValue(res.Diags, 0);
  if (res.Diags.empty()) {
    const Token& next = parser.Cursor().Peek();
    if (next.Type != TokenEOF) {
      res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Extraneous data after value",
                                           "Extra characters appear after the JSON value.",
                                           parser.Cursor().RangeOf(next)));
    }
  }
  return res;
}

}  // namespace ovpolicy::vyr::json
