/*
 * Builds a syntax tree from JSON text by recursive descent, then flattens nested objects into
 * items with several keys. The parser holds one current token, which the next scan overwrites, so
 * methods use or move it before scanning again. Failures travel up beside the nodes, and an object
 * decides from their flags and the token it stopped on whether to keep the members read so far.
 * Flattening runs once the tree is complete and rewrites object lists in place with a stack.
 */
#include "vyr1/json/parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyr1/ast/walk.h"
#include "vyr1/json/scanner.h"
#include "vyr1/json/vyr_token.h"
#include "vyr1/parser/arena.h"

namespace ovpolicy::vyr1::json {

namespace {

// Reaches the caller only when the first token is already the end of the text; inside an object,
// objectList absorbs this failure and objectType reports the missing brace.
constexpr std::string_view kEofFound = "EOF token found";

// A parse failure. `eof` marks the internal end-of-text error; `fromValue` marks a failure
// made while reading a member's value, which an enclosing object never drops.
struct Failure {
  std::string message;
  bool eof = false;
  bool fromValue = false;
};

template <class T>
struct Parsed {
  std::shared_ptr<T> node;
  std::optional<Failure> failure;
};

Failure EofFailure() { return Failure{std::string(kEofFound), true, false}; }

using Alloc = parser::ArenaAllocator<ast::Node>;

// Makes a node in `alloc`'s arena when there is one, else on the heap.
template <class T, class... Args>
std::shared_ptr<T> makeNode(const Alloc* alloc, Args&&... args) {
  if (alloc != nullptr) return std::allocate_shared<T>(*alloc, std::forward<Args>(args)...);
  return std::make_shared<T>(std::forward<Args>(args)...);
}

void flattenWith(const ast::NodePtr& node, const Alloc* alloc);

class Parser {
 public:
  explicit Parser(std::string_view src) : sc_(src), alloc_(std::make_shared<parser::Arena>()) {}

  errors::Result<ast::FilePtr> Parse() {
    std::optional<std::string> scanError;
    // The callback refers to a local, so scanning must end before this method returns. A later
    // report overwrites an earlier one.
    sc_.Error = [&scanError](const Pos& pos, std::string_view msg) {
      scanError = pos.String() + ": " + std::string(msg);
    };
    Parsed<ast::ObjectType> root = object();
    // Checked first because the scanner's message carries a position, while an ILLEGAL token in a
    // key gives just "illegal". It also rejects a text whose tree was completed.
    if (scanError) return errors::Error(*scanError);
    if (root.failure) return errors::Error(root.failure->message);
    auto file = make<ast::File>();
    // Taking the item list rather than the object node makes the walk start on an ObjectList, so
    // the top level is flattened too.
    file->Node = root.node->List;
    flattenWith(file->Node, &alloc_);
    return file;
  }

 private:
  // Makes a node in the parse's arena; the node keeps the arena alive.
  template <class T, class... Args>
  std::shared_ptr<T> make(Args&&... args) {
    return makeNode<T>(&alloc_, std::forward<Args>(args)...);
  }

  const Token& scan() {
    tok_ = sc_.Scan();
    return tok_;
  }

  Parsed<ast::ObjectType> object() {
    const Token& tok = scan();
    switch (tok.Type) {
      case Type::LBRACE: return objectType();
      case Type::EOF_: return {nullptr, EofFailure()};
      default: return {nullptr, Failure{"Expected object, got unknown token: " + tok.String()}};
    }
  }

  // Enters one level of objects and lists; fails beyond the deepest accepted nesting.
  std::optional<Failure> enter() {
    // The root object is level 1, so exactly kMaxNesting levels pass. This bounds the recursion
    // between objectType and listType.
    if (++depth_ > kMaxNesting) {
      return Failure{"nesting deeper than " + std::to_string(kMaxNesting) + " levels"};
    }
    return std::nullopt;
  }

  Parsed<ast::ObjectType> objectType() {
    if (auto f = enter()) return {nullptr, std::move(f)};
    // In {"a":1,} the key scan meets the brace, and the failure is dropped with a kept; {} takes
    // the same path with an empty list. In {"a":} the scan also stops on the brace, but fromValue
    // keeps the failure.
    Parsed<ast::ObjectList> list = objectList();
    // A key-side failure at the closing brace (a trailing comma, a key without a colon) drops
    // the unfinished member; a failed value never is.
    if (list.failure && (list.failure->fromValue || tok_.Type != Type::RBRACE)) {
      return {nullptr, std::move(list.failure)};
    }
    // Catches a missing comma, as in {"a":1 "b":2}, and a text that ends early, which objectList
    // returns without a failure.
    if (tok_.Type != Type::RBRACE) {
      return {nullptr, Failure{"object expected closing RBRACE got: " + TypeString(tok_.Type)}};
    }
    // The failing returns leave the count raised: their failure ends the whole parse, because an
    // outer object sees it as a failed value.
    --depth_;
    auto obj = make<ast::ObjectType>();
    obj->List = std::move(list.node);
    return {std::move(obj), std::nullopt};
  }

  Parsed<ast::ObjectList> objectList() {
    auto list = make<ast::ObjectList>();
    for (;;) {
      Parsed<ast::ObjectItem> item = objectItem();
      if (item.failure) {
        if (item.failure->eof) break;
        return {std::move(list), std::move(item.failure)};
      }
      list->Add(std::move(item.node));
      // This also reads the token after the last member and leaves it in tok_ for objectType to
      // check.
      if (scan().Type != Type::COMMA) break;
    }
    return {std::move(list), std::nullopt};
  }

  Parsed<ast::ObjectItem> objectItem() {
    auto item = make<ast::ObjectItem>();
    if (auto f = objectKey(item->Keys)) return {nullptr, std::move(f)};
    // objectKey ends only at the colon.
    item->Assign = token::Pos{tok_.Pos.Filename, tok_.Pos.Offset, tok_.Pos.Line, tok_.Pos.Column};
    Parsed<ast::Node> value = objectValue();
    if (value.failure) {
      // Marks failures from nested objects and lists too, so an outer object cannot drop them when
      // the scan stopped on a brace.
      value.failure->fromValue = true;
      return {nullptr, std::move(value.failure)};
    }
    item->Val = std::move(value.node);
    return {std::move(item), std::nullopt};
  }

  // Collects strings until a colon, so "a" "b": 1 gives one item with two keys.
  std::optional<Failure> objectKey(std::vector<ast::ObjectKeyPtr>& keys) {
    for (;;) {
      const Token& tok = scan();
      switch (tok.Type) {
        case Type::EOF_: return EofFailure();
        case Type::STRING: keys.push_back(make<ast::ObjectKey>(VYRToken(std::move(tok_)))); break;
        case Type::COLON:
          if (keys.empty()) return Failure{"expected: STRING got: " + TypeString(tok.Type)};
          return std::nullopt;
        case Type::ILLEGAL: return Failure{"illegal"};
        default: return Failure{"expected: STRING got: " + TypeString(tok.Type)};
      }
    }
  }

  Parsed<ast::Node> objectValue() {
    const Token& tok = scan();
    switch (tok.Type) {
      case Type::NUMBER:
      case Type::FLOAT:
      case Type::BOOL:
      case Type::NULL_:
      case Type::STRING: return {literalType(), std::nullopt};
      case Type::LBRACE: {
        Parsed<ast::ObjectType> obj = objectType();
        return {std::move(obj.node), std::move(obj.failure)};
      }
      case Type::LBRACK: {
        Parsed<ast::ListType> list = listType();
        return {std::move(list.node), std::move(list.failure)};
      }
      case Type::EOF_: return {nullptr, EofFailure()};
      default:
        return {nullptr, Failure{"Expected object value, got unknown token: " + tok.String()}};
    }
  }

  std::shared_ptr<ast::LiteralType> literalType() {
    // The current token is not read again once converted.
    return make<ast::LiteralType>(VYRToken(std::move(tok_)));
  }

  Parsed<ast::ListType> listType() {
    if (auto f = enter()) return {nullptr, std::move(f)};
    // Inner brackets raise depth_ without a close of their own. For a list at level 2, [[1] raises
    // depth_ to 3, and the first "]" sets it to 1, the level outside the list.
    const int entered = depth_;
    auto list = make<ast::ListType>();
    for (;;) {
      const Token& tok = scan();
      switch (tok.Type) {
        case Type::NUMBER:
        case Type::FLOAT:
        case Type::STRING: list->Add(literalType()); break;
        case Type::LBRACE: {
          Parsed<ast::ObjectType> obj = objectType();
          if (obj.failure) return {nullptr, std::move(obj.failure)};
          list->Add(std::move(obj.node));
          break;
        }
        case Type::LBRACK:
          // An inner "[" is passed over (the first "]" ends the list), but the text is still
          // nested one level deeper.
          if (auto f = enter()) return {nullptr, std::move(f)};
          break;
        case Type::BOOL:
        case Type::COMMA: break;
        case Type::RBRACK: depth_ = entered - 1; return {std::move(list), std::nullopt};
        default:
          return {nullptr, Failure{"unexpected token while parsing list: " + TypeString(tok.Type)}};
      }
    }
  }

  Scanner sc_;
  Alloc alloc_;
  Token tok_;
  int depth_ = 0;
};

// Splits a list made up of objects into one item per element: "a": [{"x":1},{"y":2}] gives two
// items with key a. An empty or mixed list stays whole. New items go to the frontier because an
// element may expand further.
void flattenListType(const ast::ListType& list, const ast::ObjectItemPtr& item,
                     std::vector<ast::ObjectItemPtr>& items,
                     std::vector<ast::ObjectItemPtr>& frontier, const Alloc* alloc) {
  const bool allObjects =
      !list.List.empty() &&
      std::all_of(list.List.begin(), list.List.end(), [](const ast::NodePtr& n) {
        return n != nullptr && n->Kind() == ast::Kind::ObjectType;
      });
  if (!allObjects) {
    items.push_back(item);
    return;
  }
  for (const ast::NodePtr& elem : list.List) {
    auto next = makeNode<ast::ObjectItem>(alloc);
    next->Keys = item->Keys;
    next->Assign = item->Assign;
    next->Val = elem;
    next->LeadComment = item->LeadComment;
    next->LineComment = item->LineComment;
    frontier.push_back(std::move(next));
  }
}

// Folds a level into the keys when each member holds an object: "a": {"b": {"c":1}} becomes keys
// a, b with value {"c":1}. That value holds a number, so the next turn moves the item to the
// results. An empty object is kept as it is.
void flattenObjectType(const ast::ObjectType& obj, const ast::ObjectItemPtr& item,
                       std::vector<ast::ObjectItemPtr>& items,
                       std::vector<ast::ObjectItemPtr>& frontier, const Alloc* alloc) {
  static const std::vector<ast::ObjectItemPtr> kNone;
  const std::vector<ast::ObjectItemPtr>& members = obj.List ? obj.List->Items : kNone;
  const bool allObjects =
      !members.empty() &&
      std::all_of(members.begin(), members.end(), [](const ast::ObjectItemPtr& m) {
        return m->Val != nullptr && m->Val->Kind() == ast::Kind::ObjectType;
      });
  if (!allObjects) {
    items.push_back(item);
    return;
  }
  for (const ast::ObjectItemPtr& member : members) {
    auto next = makeNode<ast::ObjectItem>(alloc);
    next->Keys.reserve(item->Keys.size() + member->Keys.size());
    next->Keys = item->Keys;
    next->Keys.insert(next->Keys.end(), member->Keys.begin(), member->Keys.end());
    // Position and comments come from the outer item; the member's own are not carried over.
    next->Assign = item->Assign;
    next->Val = member->Val;
    next->LeadComment = item->LeadComment;
    next->LineComment = item->LineComment;
    frontier.push_back(std::move(next));
  }
}

bool isContainer(const ast::NodePtr& val) {
  return val != nullptr &&
         (val->Kind() == ast::Kind::ObjectType || val->Kind() == ast::Kind::ListType);
}

// Flattens the items of one list in place.
void flattenList(ast::ObjectList& list, const Alloc* alloc) {
  // Only items holding objects or lists can expand.
  if (std::none_of(list.Items.begin(), list.Items.end(),
                   [](const ast::ObjectItemPtr& item) { return isContainer(item->Val); })) {
    return;
  }
  std::vector<ast::ObjectItemPtr> items;
  items.reserve(list.Items.size());
  std::vector<ast::ObjectItemPtr> frontier = list.Items;
  while (!frontier.empty()) {
    // Moved to a local because the helpers push to the frontier, which may reallocate. It also
    // keeps alive the value they read by reference.
    ast::ObjectItemPtr item = std::move(frontier.back());
    frontier.pop_back();
    const ast::NodePtr& val = item->Val;
    if (val != nullptr && val->Kind() == ast::Kind::ObjectType) {
      flattenObjectType(static_cast<const ast::ObjectType&>(*val), item, items, frontier, alloc);
    } else if (val != nullptr && val->Kind() == ast::Kind::ListType) {
      flattenListType(static_cast<const ast::ListType&>(*val), item, items, frontier, alloc);
    } else {
      items.push_back(std::move(item));
    }
  }
  // Popping from the back collects items last first. With a: [{"x":1},{"y":2}] and b: 3, the order
  // is b, a with y, a with x; reversing restores the order of the text.
  std::reverse(items.begin(), items.end());
  list.Items = std::move(items);
}

void flattenWith(const ast::NodePtr& node, const Alloc* alloc) {
  ast::Walk(node, [alloc](const ast::NodePtr& n) -> std::pair<ast::NodePtr, bool> {
    if (n == nullptr) return {n, false};
    switch (n->Kind()) {
      case ast::Kind::ObjectList:
        flattenList(static_cast<ast::ObjectList&>(*n), alloc);
        return {n, true};
      case ast::Kind::ObjectItem:
        // Keys and literals hold no lists: descend only towards objects.
        return {n, isContainer(static_cast<const ast::ObjectItem&>(*n).Val)};
      case ast::Kind::ListType: {
        const auto& elems = static_cast<const ast::ListType&>(*n).List;
        // A list that was kept whole may still mix objects with other values, and the object lists
        // inside them need flattening as well.
        return {n, std::any_of(elems.begin(), elems.end(), isContainer)};
      }
      case ast::Kind::ObjectKey:
      case ast::Kind::LiteralType: return {n, false};
      default: return {n, true};
    }
  });
}

}  // namespace

errors::Result<ast::FilePtr> Parse(std::string_view src) { return Parser(src).Parse(); }

// No parse arena exists here, so new items are made on the heap.
void FlattenObjects(const ast::NodePtr& node) { flattenWith(node, nullptr); }

}  // namespace ovpolicy::vyr1::json
