/*
 * Names node kinds for messages and derives new item lists from an existing one, which stays
 * unchanged. Filter picks items by their leading keys and strips those keys from copies. Children
 * and Elem then split such a result into items with keys left and items with none, sharing the
 * items themselves.
 */
#include "vyr1/ast/node.h"

#include <variant>

#include "unicode/casefold.h"

namespace ovpolicy::vyr1::ast {
namespace {

// Keys compare by value: equal bytes, or equal under Unicode simple case folding.
bool KeyMatches(std::string_view key, std::string_view want) {
  return key == want || unicode::EqualFold(key, want);
}

}  // namespace

std::string TypeName(const Node* node) {
  if (node == nullptr) return "<nil>";
  switch (node->Kind()) {
    case Kind::File: return "*ast.File";
    case Kind::ObjectList: return "*ast.ObjectList";
    case Kind::ObjectItem: return "*ast.ObjectItem";
    case Kind::ObjectKey: return "*ast.ObjectKey";
    case Kind::LiteralType: return "*ast.LiteralType";
    case Kind::ListType: return "*ast.ListType";
    case Kind::ObjectType: return "*ast.ObjectType";
    case Kind::Comment: return "*ast.Comment";
    case Kind::CommentGroup: return "*ast.CommentGroup";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "<nil>";
}

token::Pos ObjectList::Pos() const { return Items.empty() ? token::Pos{} : Items.front()->Pos(); }

errors::Result<ObjectListPtr> ObjectList::Filter(std::span<const std::string_view> keys) const {
  auto result = std::make_shared<ObjectList>();
  for (const ObjectItemPtr& item : Items) {
    // Keeps the index below in range, and a bad key in an item this short is never unquoted.
    if (item->Keys.size() < keys.size()) continue;
    bool match = true;
    for (std::size_t j = 0; j < keys.size() && match; ++j) {
      const errors::Result<token::Literal> text = item->Keys[j]->Token.Value();
      // Only keys up to the first mismatch are unquoted, so an error behind one goes unreported.
      if (!text.ok()) return text.error();
      const auto* s = std::get_if<std::string>(&text.value());
      match = s != nullptr && KeyMatches(*s, keys[j]);
    }
    if (!match) continue;
    // The copy is shallow: erasing its key pointers leaves the tree's item whole.
    auto copy = std::make_shared<ObjectItem>(*item);
    copy->Keys.erase(copy->Keys.begin(),
                     copy->Keys.begin() + static_cast<std::ptrdiff_t>(keys.size()));
    result->Add(std::move(copy));
  }
  return result;
}

ObjectListPtr ObjectList::Children() const {
  auto result = std::make_shared<ObjectList>();
  for (const ObjectItemPtr& item : Items) {
    if (!item->Keys.empty()) result->Add(item);
  }
  return result;
}

ObjectListPtr ObjectList::Elem() const {
  auto result = std::make_shared<ObjectList>();
  for (const ObjectItemPtr& item : Items) {
    if (item->Keys.empty()) result->Add(item);
  }
  return result;
}

}  // namespace ovpolicy::vyr1::ast
