/*
 * Builds the syntax tree of one input by recursive descent with one token of lookahead. scan()
 * moves tok_ to the next token and gathers the comments on the way; unscan() makes the following
 * scan() hand out the same token again. Item, key and value steps call back into lists for nested
 * braces and brackets, and a failure travels up as a Status beside the node. Comments wait in
 * leadComment_ and lineComment_ until an item or a list literal takes them.
 */
#include "vyr1/parser/parser.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyr1/parser/arena.h"
#include "vyr1/scanner/scanner.h"

namespace ovpolicy::vyr1::parser {
namespace {

using token::Type;

// The outcome of one parsing step: success, the internal end-of-input marker (the input ended
// where an item or a value was expected; an item list stops at it), or an error. The error is
// held out of line so that the frames of the recursive steps stay small.
class Status {
 public:
  Status() = default;
  static Status EndOfInput() {
    Status s;
    s.eof_ = true;
    return s;
  }
  static Status Error(PosError err) {
    Status s;
    s.err_ = std::make_unique<PosError>(std::move(err));
    return s;
  }
  bool ok() const { return !eof_ && !err_; }
  bool eof() const { return eof_; }
  const PosError& error() const { return *err_; }

 private:
  bool eof_ = false;
  std::unique_ptr<PosError> err_;
};

PosError At(const token::Pos& pos, std::string msg) {
  return PosError{pos, errors::Error(std::move(msg))};
}

// The error builders stay out of line: their strings would otherwise widen every frame.
[[gnu::noinline, gnu::cold]] Status Fail(const token::Pos& pos, const char* msg) {
  return Status::Error(At(pos, msg));
}

[[gnu::noinline, gnu::cold]] Status FailKind(const token::Pos& pos, const char* msg, Type kind) {
  return Status::Error(At(pos, msg + token::String(kind)));
}

[[gnu::noinline, gnu::cold]] Status FailUnknown(const token::Token& tok) {
  return Status::Error(At(tok.Pos, "Unknown token: " + tok.String()));
}

[[gnu::noinline, gnu::cold]] Status FailKeys(const token::Pos& pos,
                                             const std::vector<ast::ObjectKeyPtr>& keys) {
  std::string names;
  for (const auto& k : keys) {
    if (!names.empty()) names += ' ';
    names += k->Token.Text;
  }
  return Status::Error(
      At(pos, "key '" + names + "' expected start of object ('{') or assignment ('=')"));
}

// Wraps the error of a nested list or object; the nesting error passes through unwrapped, so
// it reads the same at any depth.
[[gnu::noinline, gnu::cold]] Status Wrap(const token::Pos& pos, const char* what, Status inner,
                                         bool nesting) {
  if (nesting) return inner;
  const PosError& e = inner.error();
  return Status::Error(PosError{pos, errors::Error(what + e.Error(), e.AsError())});
}

class Parser {
 public:
  // The scanner keeps a view of src, so the text must stay alive and unchanged until Parse()
  // returns.
  explicit Parser(std::string_view src) : sc_(src), alloc_(std::make_shared<Arena>()) {}

  errors::Result<ast::FilePtr, PosError> Parse() {
    // Set before the first token is read, since without a handler the scanner prints its reports
    // to stderr. The lambda holds this, so the parser must not move while it parses.
    sc_.Error = [this](const token::Pos& pos, const std::string& msg) { scanErr_ = At(pos, msg); };
    auto [list, st] = objectList(false);
    // The scanner reports and still delivers a token, so the grammar may have accepted the input
    // or failed later as a consequence; its report is therefore looked at first.
    if (scanErr_) return *scanErr_;
    if (!st.ok()) return PosError(st.error());
    auto file = std::make_shared<ast::File>();
    file->Node = std::move(list);
    file->Comments = std::move(comments_);
    return file;
  }

 private:
  // Counts one level of lists and objects for as long as it lives.
  class Level {
   public:
    explicit Level(int& depth) : depth_(depth) { ++depth_; }
    ~Level() { --depth_; }
    bool tooDeep() const { return depth_ > kMaxNesting; }

   private:
    int& depth_;
  };

  std::pair<ast::ObjectListPtr, Status> objectList(bool inObject);
  std::pair<ast::ObjectItemPtr, Status> objectItem();
  std::pair<std::vector<ast::ObjectKeyPtr>, Status> objectKey();
  std::pair<ast::NodePtr, Status> object();
  std::pair<ast::NodePtr, Status> objectType();
  std::pair<ast::NodePtr, Status> listType();
  // The current token's text moves into the tree; only its kind and position are read later.
  std::shared_ptr<ast::LiteralType> literalType() {
    return make<ast::LiteralType>(std::move(tok_));
  }

  const token::Token& scan();
  [[gnu::noinline]] void collectComments();
  // Can take back one token only. tok_ stays in place, so a repeated call changes nothing, and
  // comments are not collected twice.
  void unscan() { pushedBack_ = true; }
  std::pair<ast::CommentGroupPtr, std::int64_t> consumeCommentGroup(std::int64_t n);
  std::pair<std::shared_ptr<ast::Comment>, std::int64_t> consumeComment();

  [[gnu::noinline, gnu::cold]] Status tooDeep() {
    // Makes listType() hand this error up as it is; without the flag each enclosing list would add
    // its own prefix.
    nesting_ = true;
    return Status::Error(
        At(tok_.Pos, "nesting deeper than " + std::to_string(kMaxNesting) + " levels"));
  }

  // Makes a node in the parse's arena; the node keeps the arena alive.
  template <class T, class... Args>
  std::shared_ptr<T> make(Args&&... args) {
    return std::allocate_shared<T>(alloc_, std::forward<Args>(args)...);
  }

  scanner::Scanner sc_;
  ArenaAllocator<ast::Node> alloc_;
  token::Token tok_;      // the current token; at first an empty ILLEGAL token at line 0
  token::Token prevTok_;  // the token before it
  bool pushedBack_ = false;
  std::vector<ast::CommentGroupPtr> comments_;
  ast::CommentGroupPtr leadComment_;
  ast::CommentGroupPtr lineComment_;
  std::optional<PosError> scanErr_;  // the last scanner report
  int depth_ = 0;
  bool nesting_ = false;  // the nesting limit was hit
};

const token::Token& Parser::scan() {
  if (pushedBack_) {
    pushedBack_ = false;
    return tok_;
  }
  // prevTok_ holds the last token that was not a comment, because the comment steps advance tok_
  // without passing here.
  prevTok_ = std::move(tok_);
  tok_ = sc_.Scan();
  if (tok_.Type == Type::Comment) collectComments();
  return tok_;
}

void Parser::collectComments() {
  if (tok_.Pos.Line == prevTok_.Pos.Line) {
    auto [group, endLine] = consumeCommentGroup(0);
    if (tok_.Pos.Line != endLine) lineComment_ = group;
  }
  ast::CommentGroupPtr last;
  std::int64_t endLine = tok_.Pos.Line;
  while (tok_.Type == Type::Comment) std::tie(last, endLine) = consumeCommentGroup(1);
  if (last != nullptr && tok_.Pos.Line == endLine + 1 && tok_.Type != Type::Rbrace &&
      tok_.Type != Type::Rbrack) {
    leadComment_ = last;
  }
}

std::pair<ast::CommentGroupPtr, std::int64_t> Parser::consumeCommentGroup(std::int64_t n) {
  auto group = make<ast::CommentGroup>();
  std::int64_t endLine = tok_.Pos.Line;
  while (tok_.Type == Type::Comment && tok_.Pos.Line <= endLine + n) {
    auto [comment, end] = consumeComment();
    group->List.push_back(std::move(comment));
    endLine = end;
  }
  comments_.push_back(group);
  return {group, endLine};
}

std::pair<std::shared_ptr<ast::Comment>, std::int64_t> Parser::consumeComment() {
  std::int64_t endLine = tok_.Pos.Line;
  if (tok_.Text.size() > 1 && tok_.Text[1] == '*') {
    endLine += std::count(tok_.Text.begin(), tok_.Text.end(), '\n');
  }
  auto comment = make<ast::Comment>();
  comment->Start = tok_.Pos;
  comment->Text = std::move(tok_.Text);
  // Reads from the scanner directly: scan() would overwrite prevTok_ and start collecting again
  // from inside the collection.
  tok_ = sc_.Scan();
  return {std::move(comment), endLine};
}

std::pair<ast::ObjectListPtr, Status> Parser::objectList(bool inObject) {
  auto node = make<ast::ObjectList>();
  while (true) {
    if (inObject) {
      const Type t = scan().Type;
      unscan();
      if (t == Type::Rbrace) break;
    }
    auto [item, st] = objectItem();
    if (st.eof()) break;
    if (!st.ok()) return {node, std::move(st)};
    node->Add(std::move(item));
    // One comma after an item is optional and skipped; a second one reaches objectKey() and is an
    // error.
    if (scan().Type != Type::Comma) unscan();
  }
  return {node, Status()};
}

std::pair<ast::ObjectItemPtr, Status> Parser::objectItem() {
  auto [keys, st] = objectKey();
  // Keys followed by the end of the input must not end the list quietly. Clearing the marker leads
  // to the default case below, which names the keys.
  if (!keys.empty() && st.eof()) st = Status();
  if (!keys.empty() && !st.ok() && tok_.Type == Type::Rbrace) {
    // Let the enclosing object report the keys without a value instead of dropping them.
    st = Status();
    // objectType() drops a failure while "}" is current, so the kind is changed to let the error
    // through; the switch below then takes its default case.
    tok_.Type = Type::Eof;
  }
  if (!st.ok()) return {nullptr, std::move(st)};

  auto item = make<ast::ObjectItem>();
  item->Keys = std::move(keys);
  // Taken before the value is parsed; otherwise the first item of a nested object would claim it.
  if (leadComment_ != nullptr) item->LeadComment = std::exchange(leadComment_, nullptr);

  switch (tok_.Type) {
    case Type::Assign: {
      item->Assign = tok_.Pos;
      auto [val, vst] = object();
      if (!vst.ok()) return {nullptr, std::move(vst)};
      item->Val = std::move(val);
      break;
    }
    case Type::Lbrace: {
      auto [val, vst] = objectType();
      if (!vst.ok()) return {nullptr, std::move(vst)};
      item->Val = std::move(val);
      break;
    }
    default: return {nullptr, FailKeys(tok_.Pos, item->Keys)};
  }

  if (lineComment_ != nullptr) item->LineComment = std::exchange(lineComment_, nullptr);

  // Looks one token ahead so that a comment after the value is collected now, as in `x = 1 // d`.
  // It is attached here only if the value starts on the first key's line.
  scan();
  unscan();
  if (!item->Keys.empty() && item->Val->Pos().Line == item->Keys.front()->Pos().Line &&
      lineComment_ != nullptr) {
    item->LineComment = std::exchange(lineComment_, nullptr);
  }
  return {item, Status()};
}

// Reads identifiers and strings up to "=" or "{" and leaves that token current for objectItem().
// Several keys may stand before "{", but just one before "=". At the end of the input the keys
// come back with the marker, so the caller can tell a finished list from keys without a value.
std::pair<std::vector<ast::ObjectKeyPtr>, Status> Parser::objectKey() {
  std::vector<ast::ObjectKeyPtr> keys;
  while (true) {
    const token::Token& tok = scan();
    switch (tok.Type) {
      case Type::Eof: return {std::move(keys), Status::EndOfInput()};
      case Type::Assign:
        if (keys.size() > 1) {
          return {std::vector<ast::ObjectKeyPtr>{},
                  FailKind(tok.Pos, "nested object expected: LBRACE got: ", tok.Type)};
        }
        if (keys.empty())
          return {std::vector<ast::ObjectKeyPtr>{}, Fail(tok.Pos, "no object keys found!")};
        return {std::move(keys), Status()};
      case Type::Lbrace:
        if (keys.empty())
          return {std::vector<ast::ObjectKeyPtr>{},
                  FailKind(tok.Pos, "expected: IDENT | STRING got: ", tok.Type)};
        return {std::move(keys), Status()};
      case Type::Ident:
      case Type::String: keys.push_back(make<ast::ObjectKey>(std::move(tok_))); break;
      case Type::Illegal: return {std::move(keys), Fail(tok.Pos, "illegal character")};
      default:
        return {std::move(keys),
                FailKind(tok.Pos, "expected: IDENT | STRING | ASSIGN | LBRACE got: ", tok.Type)};
    }
  }
}

std::pair<ast::NodePtr, Status> Parser::object() {
  const token::Token& tok = scan();
  switch (tok.Type) {
    case Type::Number:
    case Type::Float:
    case Type::Bool:
    case Type::String:
    case Type::Heredoc: return {literalType(), Status()};
    case Type::Lbrace: return objectType();
    case Type::Lbrack: return listType();
    case Type::Eof: return {nullptr, Status::EndOfInput()};
    default: return {nullptr, FailUnknown(tok)};
  }
}

std::pair<ast::NodePtr, Status> Parser::objectType() {
  const Level level(depth_);
  if (level.tooDeep()) return {nullptr, tooDeep()};
  auto o = make<ast::ObjectType>();
  o->Lbrace = tok_.Pos;

  auto [list, st] = objectList(true);
  if (!st.ok() && tok_.Type != Type::Rbrace) return {nullptr, std::move(st)};
  // A failure while "}" is current is dropped, with the item being parsed; that "}" is used up.

  const token::Token& rb = scan();
  // Input that ends inside the braces is reported here: the item list stops without an error, and
  // the token read is the end token.
  if (rb.Type != Type::Rbrace) {
    return {nullptr, FailKind(rb.Pos, "object expected closing RBRACE got: ", rb.Type)};
  }
  o->List = std::move(list);
  o->Rbrace = rb.Pos;
  return {o, Status()};
}

std::pair<ast::NodePtr, Status> Parser::listType() {
  const Level level(depth_);
  if (level.tooDeep()) return {nullptr, tooDeep()};
  auto l = make<ast::ListType>();
  l->Lbrack = tok_.Pos;
  // Set after a literal or an object and cleared by a comma: `[1 2]` fails at the 2, while `[1,
  // 2,]` is accepted.
  bool needComma = false;
  while (true) {
    const token::Token& tok = scan();
    if (needComma && tok.Type != Type::Comma && tok.Type != Type::Rbrack) {
      return {nullptr,
              FailKind(tok.Pos, "error parsing list, expected comma or list end, got: ", tok.Type)};
    }
    switch (tok.Type) {
      case Type::Number:
      case Type::Float:
      case Type::String:
      case Type::Heredoc:
      case Type::Bool: {
        auto node = literalType();
        if (leadComment_ != nullptr) node->LeadComment = std::exchange(leadComment_, nullptr);
        l->Add(std::move(node));
        needComma = true;
        break;
      }
      case Type::Comma: {
        // Looks past the comma to collect a comment behind it, which belongs to the element
        // before: in `1, # one` the literal 1 gets it if the next token is on another line.
        scan();
        unscan();
        if (lineComment_ != nullptr && !l->List.empty()) {
          if (auto lit = ast::As<ast::LiteralType>(l->List.back())) {
            lit->LineComment = std::exchange(lineComment_, nullptr);
          }
        }
        needComma = false;
        break;
      }
      case Type::Lbrace: {
        // Copied because tok refers to tok_, which the nested parse overwrites; the wrapped error
        // needs the position of the opening brace.
        const token::Pos at = tok.Pos;
        auto [node, st] = objectType();
        if (!st.ok()) {
          return {nullptr, Wrap(at, "error while trying to parse object within list: ",
                                std::move(st), nesting_)};
        }
        l->Add(std::move(node));
        needComma = true;
        break;
      }
      case Type::Lbrack: {
        const token::Pos at = tok.Pos;
        auto [node, st] = listType();
        if (!st.ok()) {
          return {nullptr, Wrap(at, "error while trying to parse list within list: ", std::move(st),
                                nesting_)};
        }
        l->Add(std::move(node));
        break;
      }
      case Type::Rbrack: l->Rbrack = tok.Pos; return {l, Status()};
      default:
        return {nullptr, FailKind(tok.Pos, "unexpected token while parsing list: ", tok.Type)};
    }
  }
}

// The text with every CRLF pair replaced by a single newline.
std::string ReplaceCRLF(std::string_view src) {
  std::string out;
  out.reserve(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    // Drops the "\r" and lets the next round copy the "\n"; a "\r" without a newline after it
    // stays.
    if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') continue;
    out.push_back(src[i]);
  }
  return out;
}

}  // namespace

// Text without CRLF is parsed in place. Otherwise the parser views a local copy, which may go away
// afterwards because tokens own their text. Offsets then count the shortened text: in "a\r\nb" the
// b is at 2, not 3.
errors::Result<ast::FilePtr, PosError> Parse(std::string_view src) {
  if (src.find("\r\n") == std::string_view::npos) return Parser(src).Parse();
  const std::string text = ReplaceCRLF(src);
  return Parser(text).Parse();
}

}  // namespace ovpolicy::vyr1::parser
