/*
 * Builds, compares, names and takes apart value types, which are handles to shared, immutable
 * nodes. The factories fill a TypeNode and pass it to MakeTypeNode, which checks it and derives
 * the hash, depth and flags from its children; equality and the removal of optional attributes use
 * these to stop early. Attribute names are stored in NFC and sorted by bytes, and lookups depend
 * on both. Collection types are reused through statics and a small cache on each thread, but equal
 * types may still be separate nodes, so equality falls back to comparing contents.
 */
#include "value/type.h"

#include <algorithm>
#include <array>
#include <functional>

#include "unicode/quote.h"
#include "value/text.h"

namespace ovpolicy::value {

namespace detail {

// Kind decides which fields are filled; the others stay empty. The head holds the derived values,
// so they can be read without casting to the full node.
struct TypeNode : TypeNodeHead {
  ValueType elem;                     // list, set, map
  std::vector<ValueType> elems;       // tuple
  // The order is an invariant: FindAttr searches by it, and comparisons pair attributes by
  // position.
  std::vector<Attribute> attrs;       // object, sorted by name bytes
  // Holds names that also occur in attrs, without duplicates, so a binary search works and equal
  // sets compare equal.
  std::vector<std::string> optional;  // object, sorted
  // Compared by address: two capsule types with the same name are still different types.
  std::shared_ptr<const CapsuleType> capsule;
};

}  // namespace detail

using detail::TypeNode;

namespace {

// Depends on the order of the calls, so a tuple of string and number will normally hash
// differently from one of number and string.
std::size_t Mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

ValueType::ValueType(std::shared_ptr<const TypeNode> n) : node_(std::move(n)) {}

// The cast holds because the constructor accepts nothing but a TypeNode.
const TypeNode* ValueType::Node() const { return static_cast<const TypeNode*>(node_.get()); }

// The step that finishes a node. The hash, depth and flags are computed once from the contents, so
// the contents must not change afterwards. allowNil is set for the types of value structures,
// whose elements may have no type; otherwise a Nil child throws MisuseError.
ValueType MakeTypeNode(TypeNode&& n, bool allowNil = false) {
  std::size_t h = std::hash<int>()(static_cast<int>(n.Kind));
  // A type without children has depth 1, a list of string 2, and a list of lists of string 3.
  int depth = 1;
  bool dyn = n.Kind == TypeKind::Dynamic;
  bool opt = !n.optional.empty();
  auto child = [&](const ValueType& t) {
    if (t.IsNil() && !allowNil) {
      throw MisuseError("a compound type cannot have a Nil element type");
    }
    h = Mix(h, t.Hash());
    depth = std::max(depth, 1 + static_cast<int>(t.Depth()));
    dyn = dyn || t.ContainsDynamic();
    // Flags are passed up from the children, so a list of objects with optional attributes is
    // flagged as well. node_ is tested first because a Nil child has no node.
    opt = opt || (t.node_ && t.node_->ContainsOptional);
  };
  switch (n.Kind) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map: child(n.elem); break;
    case TypeKind::Tuple:
      h = Mix(h, n.elems.size());
      for (const ValueType& t : n.elems) child(t);
      break;
    case TypeKind::Object:
      h = Mix(h, n.attrs.size());
      for (const Attribute& a : n.attrs) {
        h = Mix(h, std::hash<std::string>()(a.Name));
        child(a.Type);
      }
      // Optional names are part of what makes a type, as in operator==, so they enter the hash.
      // The added 1 sets them apart from the same names hashed as attributes.
      for (const std::string& o : n.optional) h = Mix(h, std::hash<std::string>()(o) + 1);
      break;
    // Hashes the address, in step with operator==, which compares the pointers.
    case TypeKind::Capsule: h = Mix(h, std::hash<const void*>()(n.capsule.get())); break;
    default: break;
  }
  // Tested while depth is still an int, before it is narrowed to 16 bits. The limit also bounds
  // the recursion of the functions that walk a type, such as equality and naming.
  if (depth > kMaxValueDepth) throw MisuseError("type is nested too deeply");
  n.Hash = h;
  n.Depth = static_cast<std::uint16_t>(depth);
  n.ContainsDynamic = dyn;
  n.ContainsOptional = opt;
  return ValueType(std::make_shared<const TypeNode>(std::move(n)));
}

namespace {

ValueType Primitive(TypeKind k) {
  TypeNode n;
  n.Kind = k;
  return MakeTypeNode(std::move(n));
}

// The list, set and map types made last on this thread: a collection of an element type node
// asked for again (the lists that conversions and calls build, case after case) takes the
// type made before instead of an equal one. Thread-safety: one per thread; the types it holds
// are immutable and shareable.
struct RecentCollections {
  static constexpr std::size_t kKept = 8;
  std::array<ValueType, kKept> types;
  // The slot to overwrite next; the slots are used in a ring, so the ninth type stored replaces
  // the first.
  std::size_t next = 0;
};
thread_local RecentCollections recentCollections;

ValueType Collection(TypeKind k, ValueType e) {
  RecentCollections& recent = recentCollections;
  for (const ValueType& t : recent.types) {
    // The kind is tested first because ElementType throws for a type that is not a collection, as
    // in slots not yet filled. SameNode compares nodes and not contents: an equal element made
    // separately misses, and the new type made for it is still equal to the old one.
    if (t.Kind() == k && t.ElementType().SameNode(e)) return t;
  }
  TypeNode n;
  n.Kind = k;
  n.elem = std::move(e);
  ValueType t = MakeTypeNode(std::move(n));
  // Stored only after MakeTypeNode has succeeded, so a Nil element or too deep a type leaves the
  // cache as it was.
  recent.types[recent.next] = t;
  recent.next = (recent.next + 1) % RecentCollections::kKept;
  return t;
}

// Normalises and sorts attributes; a later duplicate name wins.
std::vector<Attribute> SortAttributes(std::vector<Attribute> attrs) {
  bool ordered = true;  // strictly ascending, as the attributes of a value are: nothing to do
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (MayNeedNfcFast(attrs[i].Name)) attrs[i].Name = NormalizeText(attrs[i].Name);
    // Names before i are already normalised, so this compares them in stored form. Equal
    // neighbours also clear ordered, which sends duplicates to the merging below.
    if (i > 0 && ordered && !(attrs[i - 1].Name < attrs[i].Name)) ordered = false;
  }
  if (ordered) return attrs;
  // The sort must be stable: equal names keep the order they were given in, and the merge relies
  // on this to let the last one win. With a as number, b as bool and a as string, the result has a
  // as string.
  std::stable_sort(attrs.begin(), attrs.end(),
                   [](const Attribute& a, const Attribute& b) { return a.Name < b.Name; });
  std::vector<Attribute> out;
  out.reserve(attrs.size());
  for (Attribute& a : attrs) {
    if (!out.empty() && out.back().Name == a.Name) {
      out.back() = std::move(a);
    } else {
      out.push_back(std::move(a));
    }
  }
  return out;
}

// Expects sorted attributes and a normalised name. The pointer leads into attrs and is valid as
// long as that vector is; null means the name is absent.
const Attribute* FindAttr(const std::vector<Attribute>& attrs, std::string_view name) {
  // A few are scanned, comparing lengths first; most object types are small.
  constexpr std::size_t kFew = 4;
  if (attrs.size() <= kFew) {
    for (const Attribute& a : attrs) {
      if (a.Name.size() == name.size() && std::string_view(a.Name) == name) return &a;
    }
    return nullptr;
  }
  auto it = std::lower_bound(attrs.begin(), attrs.end(), name,
                             [](const Attribute& a, std::string_view n) { return a.Name < n; });
  // lower_bound stops at the first name that is not smaller, which may be a different one: looking
  // for "b" among a, c, d, e, f lands on c.
  if (it == attrs.end() || it->Name != name) return nullptr;
  return &*it;
}

// `name` as stored in types: NFC, skipping work for text below U+0300.
template <class F>
auto WithNormalName(std::string_view name, F&& f) {
  for (char c : name) {
    // U+0300 is encoded as CC 80, so a text with no byte from 0xCC up lies below it and is already
    // in NFC.
    if (static_cast<unsigned char>(c) >= 0xCC) {
      std::string n = NormalizeText(name);
      // The view points into n, which is gone after the return, so f may return a pointer into the
      // type but not into the name.
      return f(std::string_view(n));
    }
  }
  return f(name);
}

}  // namespace

// The simple types are function-local statics: made once, even when threads race for the first
// call, and the reference stays usable while the program runs.
const ValueType& ValueType::Bool() {
  static const ValueType t = Primitive(TypeKind::Bool);
  return t;
}
const ValueType& ValueType::Number() {
  static const ValueType t = Primitive(TypeKind::Number);
  return t;
}
const ValueType& ValueType::String() {
  static const ValueType t = Primitive(TypeKind::String);
  return t;
}
const ValueType& ValueType::Dynamic() {
  static const ValueType t = Primitive(TypeKind::Dynamic);
  return t;
}

ValueType ValueType::List(ValueType e) {
  // Lists of string and of Dynamic have their own statics, so all threads share one node for them,
  // and after the first call they take no slot in the thread's cache. The static is built from
  // String() and not from e, so it holds the common string node.
  if (e == String()) {
    static const ValueType t = Collection(TypeKind::List, String());
    return t;
  }
  if (e.IsDynamic()) {
    static const ValueType t = Collection(TypeKind::List, Dynamic());
    return t;
  }
  return Collection(TypeKind::List, std::move(e));
}
ValueType ValueType::Set(ValueType e) {
  if (e == String()) {
    static const ValueType t = Collection(TypeKind::Set, String());
    return t;
  }
  if (e.IsDynamic()) {
    static const ValueType t = Collection(TypeKind::Set, Dynamic());
    return t;
  }
  return Collection(TypeKind::Set, std::move(e));
}
ValueType ValueType::Map(ValueType e) {
  if (e == String()) {
    static const ValueType t = Collection(TypeKind::Map, String());
    return t;
  }
  if (e.IsDynamic()) {
    static const ValueType t = Collection(TypeKind::Map, Dynamic());
    return t;
  }
  return Collection(TypeKind::Map, std::move(e));
}

ValueType ValueType::Tuple(std::vector<ValueType> elems) {
  // Empty tuples share one node, so comparing two of them ends at the pointer test.
  if (elems.empty()) return EmptyTuple();
  TypeNode n;
  n.Kind = TypeKind::Tuple;
  n.elems = std::move(elems);
  return MakeTypeNode(std::move(n));
}

const ValueType& ValueType::EmptyTuple() {
  // Built directly, not through Tuple, which calls this function for an empty list and would
  // re-enter the initialisation of the static.
  static const ValueType t = [] {
    TypeNode n;
    n.Kind = TypeKind::Tuple;
    return MakeTypeNode(std::move(n));
  }();
  return t;
}

ValueType ValueType::Object(std::vector<Attribute> attrs) {
  if (attrs.empty()) return EmptyObject();
  TypeNode n;
  n.Kind = TypeKind::Object;
  // Sorting comes before MakeTypeNode because the hash follows the order of the attributes: {b, a}
  // and {a, b} must give equal types.
  n.attrs = SortAttributes(std::move(attrs));
  return MakeTypeNode(std::move(n));
}

const ValueType& ValueType::EmptyObject() {
  static const ValueType t = [] {
    TypeNode n;
    n.Kind = TypeKind::Object;
    return MakeTypeNode(std::move(n));
  }();
  return t;
}

Expected<ValueType> ValueType::ObjectWithOptional(std::vector<Attribute> attrs,
                                                  std::vector<std::string> optional) {
  TypeNode n;
  n.Kind = TypeKind::Object;
  n.attrs = SortAttributes(std::move(attrs));
  for (std::string& o : optional) {
    // Normalised before the lookup, because the names in n.attrs already are; otherwise a
    // differently composed spelling would be reported as undeclared.
    o = NormalizeText(o);
    if (FindAttr(n.attrs, o) == nullptr) {
      return Error("optional contains undeclared attribute " + unicode::Quote(o));
    }
  }
  std::sort(optional.begin(), optional.end());
  // unique removes only neighbours, so the sort has to come first: b, a, b becomes a, b.
  optional.erase(std::unique(optional.begin(), optional.end()), optional.end());
  // Placed after the loop so that an optional name given without attributes is an error and not
  // silently dropped.
  if (n.attrs.empty()) return EmptyObject();
  n.optional = std::move(optional);
  return MakeTypeNode(std::move(n));
}

ValueType ValueType::Capsule(std::shared_ptr<const CapsuleType> c) {
  if (!c) throw MisuseError("ValueType::Capsule of a null capsule type");
  TypeNode n;
  n.Kind = TypeKind::Capsule;
  n.capsule = std::move(c);
  return MakeTypeNode(std::move(n));
}

const ValueType& ValueType::ElementType() const {
  if (!IsCollection()) throw MisuseError("ElementType of " + FriendlyName());
  // The reference points into the node, so it must not outlive the last ValueType that holds the
  // node.
  return Node()->elem;
}

std::span<const ValueType> ValueType::TupleElementTypes() const {
  if (!IsTuple()) throw MisuseError("TupleElementTypes of " + FriendlyName());
  return Node()->elems;
}

std::span<const Attribute> ValueType::Attributes() const {
  if (!IsObject()) throw MisuseError("Attributes of " + FriendlyName());
  // The attributes come sorted by name, which may differ from the order they were given in.
  return Node()->attrs;
}

// Null covers both a type that is not an object and a missing attribute, so callers need not test
// the kind first. The name may be in a form other than NFC.
const ValueType* ValueType::AttributeType(std::string_view name) const {
  if (!IsObject()) return nullptr;
  return WithNormalName(name, [&](std::string_view n) -> const ValueType* {
    const Attribute* a = FindAttr(Node()->attrs, n);
    return a ? &a->Type : nullptr;
  });
}

bool ValueType::HasAttribute(std::string_view name) const { return AttributeType(name) != nullptr; }

bool ValueType::IsOptionalAttribute(std::string_view name) const {
  // The test for an empty list saves normalising the name when nothing is optional.
  if (!IsObject() || Node()->optional.empty()) return false;
  return WithNormalName(name, [&](std::string_view n) {
    return std::binary_search(Node()->optional.begin(), Node()->optional.end(), n);
  });
}

std::span<const std::string> ValueType::OptionalAttributes() const {
  if (!IsObject()) return {};
  return Node()->optional;
}

const CapsuleType* ValueType::CapsuleTypeOf() const {
  return IsCapsule() ? Node()->capsule.get() : nullptr;
}

ValueType ValueType::WithoutOptionalAttributes() const {
  // The flag covers nested types too, so an unset flag means nothing below needs changing and the
  // same node is returned. Nil has no node and also returns here.
  if (!node_ || !node_->ContainsOptional) return *this;
  switch (Kind()) {
    // Going through the factories lets the rebuilt collection reuse a kept type. A list of
    // object({a=optional(string)}) becomes a list of object({a=string}).
    case TypeKind::List: return List(Node()->elem.WithoutOptionalAttributes());
    case TypeKind::Set: return Set(Node()->elem.WithoutOptionalAttributes());
    case TypeKind::Map: return Map(Node()->elem.WithoutOptionalAttributes());
    case TypeKind::Tuple: {
      std::vector<ValueType> elems;
      elems.reserve(Node()->elems.size());
      for (const ValueType& e : Node()->elems) elems.push_back(e.WithoutOptionalAttributes());
      return Tuple(std::move(elems));
    }
    case TypeKind::Object: {
      // The attributes are copied from a finished node, already normalised and sorted, so
      // SortAttributes is not needed. optional stays empty, which is what removes the marking at
      // this level.
      TypeNode n;
      n.Kind = TypeKind::Object;
      n.attrs.reserve(Node()->attrs.size());
      for (const Attribute& a : Node()->attrs) {
        n.attrs.push_back({a.Name, a.Type.WithoutOptionalAttributes()});
      }
      return MakeTypeNode(std::move(n));
    }
    default: return *this;
  }
}

bool ValueType::operator==(const ValueType& other) const {
  if (node_ == other.node_) return true;
  if (!node_ || !other.node_) return false;
  const TypeNode& a = *Node();
  const TypeNode& b = *other.Node();
  // Different hashes prove the types different, while equal hashes prove nothing, so the contents
  // are still compared below.
  if (a.Kind != b.Kind || a.Hash != b.Hash || a.Depth != b.Depth) return false;
  switch (a.Kind) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map: return a.elem == b.elem;
    case TypeKind::Tuple: return a.elems == b.elems;
    case TypeKind::Object:
      // The same attributes with different optional names make different types.
      if (a.attrs.size() != b.attrs.size() || a.optional != b.optional) return false;
      for (std::size_t i = 0; i < a.attrs.size(); ++i) {
        if (a.attrs[i].Name != b.attrs[i].Name || !(a.attrs[i].Type == b.attrs[i].Type)) {
          return false;
        }
      }
      return true;
    case TypeKind::Capsule: return a.capsule == b.capsule;
    default: return true;
  }
}

// Works through one level and asks ConformsTo, not itself, about the children, so whatever
// ConformsTo settles beforehand also holds deeper down. Unlike operator==, it does not look at
// optional attributes, so they cannot stop a type from conforming.
bool ValueType::ConformsToSlow(const ValueType& want) const {
  if (Kind() != want.Kind()) return false;
  switch (Kind()) {
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map: return Node()->elem.ConformsTo(want.Node()->elem);
    case TypeKind::Tuple: {
      if (Node()->elems.size() != want.Node()->elems.size()) return false;
      for (std::size_t i = 0; i < Node()->elems.size(); ++i) {
        if (!Node()->elems[i].ConformsTo(want.Node()->elems[i])) return false;
      }
      return true;
    }
    case TypeKind::Object: {
      const auto& x = Node()->attrs;
      const auto& y = want.Node()->attrs;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Both lists are sorted by name, so comparing by position is enough to match the names.
        if (x[i].Name != y[i].Name || !x[i].Type.ConformsTo(y[i].Type)) return false;
      }
      return true;
    }
    case TypeKind::Capsule: return Node()->capsule == want.Node()->capsule;
    default: return true;
  }
}

namespace {

std::string Name(const ValueType& t, bool constraint, bool element) {
  switch (t.Kind()) {
    case TypeKind::Nil: return "no type";
    case TypeKind::Bool: return "bool";
    case TypeKind::Number: return "number";
    case TypeKind::String: return "string";
    case TypeKind::Dynamic:
      if (!constraint) return "dynamic";
      // Applies to constraints only: Dynamic alone reads "any type", but as an element it gives
      // "list of any single type". Outside constraints the flag has no effect.
      return element ? "any single type" : "any type";
    case TypeKind::List: return "list of " + Name(t.ElementType(), constraint, true);
    case TypeKind::Set: return "set of " + Name(t.ElementType(), constraint, true);
    case TypeKind::Map: return "map of " + Name(t.ElementType(), constraint, true);
    case TypeKind::Tuple: return "tuple";
    case TypeKind::Object: return "object";
    case TypeKind::Capsule: return t.CapsuleTypeOf()->Name();
  }
  return "no type";
}

// Appends to one string through the whole recursion instead of joining partial ones. An object
// with an optional number a and a list of strings b gives object({a=optional(number),
// b=list(string)}).
void Debug(const ValueType& t, std::string& out) {
  switch (t.Kind()) {
    case TypeKind::Nil: out += "nil"; return;
    case TypeKind::Bool: out += "bool"; return;
    case TypeKind::Number: out += "number"; return;
    case TypeKind::String: out += "string"; return;
    case TypeKind::Dynamic: out += "any"; return;
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map:
      out += t.IsList() ? "list(" : t.IsSet() ? "set(" : "map(";
      Debug(t.ElementType(), out);
      out += ')';
      return;
    case TypeKind::Tuple: {
      out += "tuple([";
      bool first = true;
      for (const ValueType& e : t.TupleElementTypes()) {
        if (!first) out += ", ";
        first = false;
        Debug(e, out);
      }
      out += "])";
      return;
    }
    case TypeKind::Object: {
      out += "object({";
      bool first = true;
      for (const Attribute& a : t.Attributes()) {
        if (!first) out += ", ";
        first = false;
        out += a.Name;
        out += '=';
        bool opt = t.IsOptionalAttribute(a.Name);
        if (opt) out += "optional(";
        Debug(a.Type, out);
        if (opt) out += ')';
      }
      out += "})";
      return;
    }
    case TypeKind::Capsule: out += t.CapsuleTypeOf()->TypeLiteral(); return;
  }
}

}  // namespace

std::string ValueType::FriendlyName() const { return Name(*this, false, false); }

std::string ValueType::FriendlyNameForConstraint() const { return Name(*this, true, false); }

std::string ValueType::DebugString() const {
  std::string out;
  Debug(*this, out);
  return out;
}

namespace detail {

ValueType TupleTypeOfValues(std::vector<ValueType> elems) {
  if (elems.empty()) return ValueType::EmptyTuple();
  TypeNode n;
  n.Kind = TypeKind::Tuple;
  n.elems = std::move(elems);
  // Passing true is the difference from Tuple: an element without a type is accepted here, where
  // Tuple throws.
  return MakeTypeNode(std::move(n), true);
}

ValueType ObjectTypeOfValues(std::vector<Attribute> attrs) {
  if (attrs.empty()) return ValueType::EmptyObject();
  TypeNode n;
  n.Kind = TypeKind::Object;
  n.attrs = SortAttributes(std::move(attrs));
  // Accepts attributes without a type, which Object refuses; names are normalised and sorted in
  // the same way.
  return MakeTypeNode(std::move(n), true);
}

}  // namespace detail

std::shared_ptr<const CapsuleType> CapsuleType::Make(std::string name, std::string typeLiteral,
                                                     CapsuleOps ops) {
  // Two calls with the same name make two types that are not equal, because capsule types are told
  // apart by address. Callers have to keep the returned pointer and reuse it.
  return std::make_shared<const CapsuleType>(Private{}, std::move(name), std::move(typeLiteral),
                                             std::move(ops));
}

const void* CapsuleType::ExtensionData(const void* key) const {
  return ops_.ExtensionData ? ops_.ExtensionData(key) : nullptr;
}

std::string CapsuleType::ValueLiteral(const void* payload) const {
  // Without the hook the literal shows just the type's name, not the payload.
  return ops_.ValueLiteral ? ops_.ValueLiteral(payload) : "capsule(" + name_ + ")";
}

bool CapsuleType::PayloadRawEquals(const void* a, const void* b) const {
  return ops_.RawEquals ? ops_.RawEquals(a, b) : a == b;
}

bool CapsuleType::PayloadEquals(const void* a, const void* b) const {
  // Falls back to the addresses, not to RawEquals, so a capsule type that supplies only RawEquals
  // still compares by identity here.
  return ops_.Equals ? ops_.Equals(a, b) : a == b;
}

}  // namespace ovpolicy::value
