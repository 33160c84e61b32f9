// The legacy reader's syntax tree: a file of items, each a run of keys and a value.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "vyr1/token/token.h"

// Thread-safety: a syntax tree belongs to one thread at a time: walks rewrite it in place.
namespace ovpolicy::vyr1::ast {

/// The node kinds; the list is closed.
enum class Kind {
  File,
  ObjectList,
  ObjectItem,
  ObjectKey,
  LiteralType,
  ListType,
  ObjectType,
  Comment,
  CommentGroup
};

/// A tree node. Nodes are shared, not owned: a parse builds them once and filtered lists share
/// them with the tree. Only `Walk`, `Add` and the decoder's list expansion change a node.
class Node {
 public:
  virtual ~Node() = default;
  /// Returns the node's position (the empty position when it has none).
  virtual token::Pos Pos() const = 0;
  /// Returns the node's kind.
  ast::Kind Kind() const { return kind_; }

 protected:
  explicit Node(ast::Kind kind) : kind_(kind) {}
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;

 private:
  ast::Kind kind_;
};

using NodePtr = std::shared_ptr<Node>;

/// Returns the kind's type name as error texts print it ("*ast.ObjectList", ...), or "<nil>"
/// for no node.
std::string TypeName(const Node* node);

/// Returns `node` as a T when it is one (T::kKind), else null.
template <class T>
std::shared_ptr<T> As(const NodePtr& node) {
  if (node == nullptr || node->Kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(node);
}

/// One comment: where it starts and its full text, markers included.
struct Comment final : Node {
  static constexpr ast::Kind kKind = ast::Kind::Comment;
  Comment() : Node(kKind) {}
  token::Pos Start;
  std::string Text;
  token::Pos Pos() const override { return Start; }
};

/// Comments that stand together; never empty.
struct CommentGroup final : Node {
  static constexpr ast::Kind kKind = ast::Kind::CommentGroup;
  CommentGroup() : Node(kKind) {}
  std::vector<std::shared_ptr<Comment>> List;
  token::Pos Pos() const override { return List.empty() ? token::Pos{} : List.front()->Start; }
};

using CommentGroupPtr = std::shared_ptr<CommentGroup>;

/// A key: an IDENT or STRING token.
struct ObjectKey final : Node {
  static constexpr ast::Kind kKind = ast::Kind::ObjectKey;
  ObjectKey() : Node(kKind) {}
  explicit ObjectKey(token::Token tok) : Node(kKind), Token(std::move(tok)) {}
  token::Token Token;
  token::Pos Pos() const override { return Token.Pos; }
};

/// A literal value: a NUMBER, FLOAT, BOOL, STRING or HEREDOC token.
struct LiteralType final : Node {
  static constexpr ast::Kind kKind = ast::Kind::LiteralType;
  LiteralType() : Node(kKind) {}
  explicit LiteralType(token::Token tok) : Node(kKind), Token(std::move(tok)) {}
  token::Token Token;
  CommentGroupPtr LeadComment;
  CommentGroupPtr LineComment;
  token::Pos Pos() const override { return Token.Pos; }
};

/// A list: its brackets and its elements (literals, lists, objects) in order.
struct ListType final : Node {
  static constexpr ast::Kind kKind = ast::Kind::ListType;
  ListType() : Node(kKind) {}
  token::Pos Lbrack;
  token::Pos Rbrack;
  std::vector<NodePtr> List;
  /// Appends an element.
  void Add(NodePtr node) { List.push_back(std::move(node)); }
  token::Pos Pos() const override { return Lbrack; }
};

struct ObjectItem;
using ObjectItemPtr = std::shared_ptr<ObjectItem>;
using ObjectKeyPtr = std::shared_ptr<ObjectKey>;

/// The items of a file or an object, in source order.
struct ObjectList final : Node {
  static constexpr ast::Kind kKind = ast::Kind::ObjectList;
  ObjectList() : Node(kKind) {}
  std::vector<ObjectItemPtr> Items;

  /// Appends an item.
  void Add(ObjectItemPtr item) { Items.push_back(std::move(item)); }
  /// Returns the items whose leading keys match `keys` (byte for byte or under simple case
  /// folding), each a copy with those keys stripped that shares the rest with this list; fails
  /// with the first key's unquoting error.
  errors::Result<std::shared_ptr<ObjectList>> Filter(std::span<const std::string_view> keys) const;
  /// `Filter` with the keys written in place.
  errors::Result<std::shared_ptr<ObjectList>> Filter(
      std::initializer_list<std::string_view> keys) const {
    return Filter(std::span<const std::string_view>(keys.begin(), keys.size()));
  }
  /// Returns a new list of the same items that have at least one key.
  std::shared_ptr<ObjectList> Children() const;
  /// Returns a new list of the same items that have no key.
  std::shared_ptr<ObjectList> Elem() const;
  token::Pos Pos() const override;
};

using ObjectListPtr = std::shared_ptr<ObjectList>;

/// One item: keys, the "=" (or ":") position, the value and the item's comments.
struct ObjectItem final : Node {
  static constexpr ast::Kind kKind = ast::Kind::ObjectItem;
  ObjectItem() : Node(kKind) {}
  ObjectItem(const ObjectItem&) = default;
  std::vector<ObjectKeyPtr> Keys;
  token::Pos Assign;  // empty when a native object follows its keys without "="
  NodePtr Val;        // a LiteralType, ListType or ObjectType
  CommentGroupPtr LeadComment;
  CommentGroupPtr LineComment;
  token::Pos Pos() const override { return Keys.empty() ? token::Pos{} : Keys.front()->Pos(); }
};

/// An object: its braces and its items.
struct ObjectType final : Node {
  static constexpr ast::Kind kKind = ast::Kind::ObjectType;
  ObjectType() : Node(kKind) {}
  token::Pos Lbrace;
  token::Pos Rbrace;
  ObjectListPtr List;
  token::Pos Pos() const override { return Lbrace; }
};

/// A parsed file: its root (an ObjectList) and every comment group made, in order.
struct File final : ast::Node {
  static constexpr ast::Kind kKind = ast::Kind::File;
  File() : ast::Node(kKind) {}
  NodePtr Node;
  std::vector<CommentGroupPtr> Comments;
  token::Pos Pos() const override { return token::Pos{}; }
};

using FilePtr = std::shared_ptr<File>;

}  // namespace ovpolicy::vyr1::ast
