/*
 * Fills a described C++ object from a syntax tree node by recursive descent over the target's
 * description. `DecodeObject` unwraps a file and starts `Decoder::decode`, which checks the
 * limits, swaps a filled `Dynamic` for the value it holds and dispatches on the target's kind.
 * Steps for maps, pointers, lists and records call `decode` again for their parts, and the first
 * error travels straight back up. The kinds being decoded sit on `stack_`, which `decodeInterface`
 * reads to pick a shape for an empty `Dynamic`. Lists, pointees and new maps are built aside and
 * stored on success, while records are written field by field.
 */
#include "vyr1/decode.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pthread.h>

#include "strings/split.h"
#include "vyr1/parser/pos_error.h"

namespace ovpolicy::vyr1 {

namespace {

using ast::NodePtr;
using Err = std::optional<errors::Error>;

// A located object of a described type.
struct Target {
  const Descriptor* desc;
  void* ptr;
};

// An object of a described type owned by the decoder until it is moved into its target.
class Boxed {
 public:
  // The object is made and destroyed through the same descriptor, because its C++ type is not
  // known here. `desc` is kept by address, so it has to outlive the box.
  explicit Boxed(const Descriptor& desc) : desc_(&desc), ptr_(desc.Create()) {}
  // A copy would hold the same pointer and destroy the object a second time.
  Boxed(const Boxed&) = delete;
  Boxed& operator=(const Boxed&) = delete;
  ~Boxed() { desc_->Destroy(ptr_); }
  void* get() const { return ptr_; }
  // The returned target borrows the object, so it must not be used after the box has gone.
  Target target() const { return {desc_, ptr_}; }

 private:
  const Descriptor* desc_;
  void* ptr_;
};

[[gnu::noinline, gnu::cold]] errors::Error At(const token::Pos& pos, std::string message) {
  return parser::PosError{pos, errors::Error(std::move(message))}.AsError();
}

std::string TypeOf(const NodePtr& node) { return ast::TypeName(node.get()); }

// "NAME: WHAT%T SUFFIX" at the node's position ("WHAT%T SUFFIX" without a name). Kept out of
// line so that the recursive steps keep small frames.
[[gnu::noinline, gnu::cold]] errors::Error AtNode(const NodePtr& node, const std::string* name,
                                                  std::string_view what,
                                                  std::string_view suffix = "") {
  // With the name "root.n", the text becomes "root.n: not an object type for map
  // (*ast.LiteralType)". `decodeSlice` passes no name, so its message starts with `what`.
  std::string msg = name != nullptr ? *name + ": " : std::string();
  msg.append(what).append(TypeOf(node)).append(suffix);
  return At(node->Pos(), std::move(msg));
}

// "NAME: WHAT%T" without a position.
[[gnu::noinline, gnu::cold]] errors::Error Unpositioned(const NodePtr& node,
                                                        const std::string& name,
                                                        std::string_view what) {
  return errors::Error(name + ": " + std::string(what) + TypeOf(node));
}

// Callers pass the text as it was given, so the message shows the sign, prefix and underscores
// that parsing strips.
errors::Error InvalidInteger(std::string_view text) {
  return errors::Error("invalid integer literal \"" + std::string(text) + "\"");
}

// Reads integer text with its base taken from a prefix: "0x" hexadecimal, "0b" binary, "0o" or
// a bare leading "0" octal, else decimal; an optional sign, and single underscores between
// digits or right after a base prefix.
errors::Result<std::int64_t> ParseInteger(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  // The sign comes off before the prefix is looked for, so "-0x10" reads as a negated hexadecimal
  // number.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so "0X1F" and
    // "0x1F" take the same branch.
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x' || p == 'b' || p == 'o') {
      base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
      prefixed = true;
      s.remove_prefix(2);
    } else {
      // The leading zero stays in the digits, where it does no harm: "017" gives 15. A lone "0" is
      // too short for this branch and is read as decimal.
      base = 8;
    }
  }
  std::string digits;
  digits.reserve(s.size());
  bool lastDigit = prefixed;  // a base prefix counts as a digit before an underscore
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore needs a digit or base prefix before it and a digit after it. "0x_F" passes,
      // while "_1", "1__0" and "1_" fail.
      if (!lastDigit || i + 1 == s.size() || s[i + 1] == '_') return InvalidInteger(text);
      lastDigit = false;
      continue;
    }
    // Characters are not checked here. One that does not fit the base stops `from_chars` early,
    // and the comparison of `end` below then rejects the text.
    digits += s[i];
    lastDigit = true;
  }
  if (digits.empty()) return InvalidInteger(text);
  // An unsigned type leaves room for 2^63, the magnitude of the lowest result. It also makes
  // `from_chars` refuse a minus sign, so "--5" is invalid.
  std::uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // This test comes before the range test, so a text that is both too long and malformed is
  // reported as invalid. On overflow `end` still points past the matched digits.
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return InvalidInteger(text);
  }
  constexpr std::uint64_t kMax = 0x7FFFFFFFFFFFFFFF;
  // A negative number may reach one further than a positive one: 9223372036854775808 is accepted
  // only with a minus sign. `ec` is tested too, because `magnitude` keeps its 0 when `from_chars`
  // overflows.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return errors::Error("integer literal \"" + std::string(text) + "\" is out of range");
  }
  // The negation is done unsigned, where it wraps. Negating 2^63 as a signed value would overflow,
  // but here it yields the bits of the lowest 64-bit integer.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// Room kept free below the deepest decoding step, for the frames of one step and the callers.
constexpr std::size_t kStackMargin = 256 * 1024;

// The lowest address the decoding may reach on this thread's stack, or null when the stack's
// extent is unknown (then only the level limit applies).
const char* LearnStackFloor() {
#if defined(__linux__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  // `pthread_getattr_np` may allocate inside `attr`, so it is released before `rc` is examined, on
  // both outcomes.
  pthread_attr_destroy(&attr);
  // With a stack no larger than the margin, the floor would lie at or above the stack's top and
  // refuse every decode. Null turns the stack check off instead.
  if (rc != 0 || low == nullptr || size <= kStackMargin) return nullptr;
  // `low` is the lowest address and the stack grows down towards it. A 512 KiB stack therefore
  // leaves the upper 256 KiB for decoding.
  return static_cast<const char*>(low) + kStackMargin;
#else
  return nullptr;
#endif
}

// `LearnStackFloor`, learnt once per thread: a thread's stack stays where it is, and on the main
// thread the C library reads the process's whole memory map to tell where that is.
const char* StackFloor() {
  thread_local const char* const floor = LearnStackFloor();
  return floor;
}

[[gnu::noinline, gnu::cold]] errors::Error OutOfStack(const NodePtr& node) {
  return At(node->Pos(), "decoding nested too deeply for the stack");
}

[[gnu::noinline, gnu::cold]] errors::Error UnknownKind(const NodePtr& node, const std::string& name,
                                                       Kind kind) {
  return At(node->Pos(), name + ": unknown kind to decode into: " + std::string(KindName(kind)));
}

[[gnu::noinline, gnu::cold]] errors::Error TooDeep(const NodePtr& node) {
  return At(node->Pos(),
            "decoding nested deeper than " + std::to_string(kMaxDecodeDepth) + " levels");
}

// Each key of an item is one more level below the target that takes its first key, so an
// item with more keys than the levels left fails at once, before its keys are copied level by
// level.
bool TooManyKeys(const ast::ObjectItem& item, int depth) {
  // At depth 0 an item may have 2000 keys, and at depth 1 it may have 1999. The signed cast keeps
  // the comparison from turning into an unsigned one.
  return static_cast<std::int64_t>(item.Keys.size()) > kMaxDecodeDepth - depth;
}

// One decoder serves one `DecodeObject` call. Steps report failure by return value, and a step
// that fails leaves no partial undo behind: what was already written to a record or an existing
// map stays.
class Decoder {
 public:
  // Entry point for the root and for each nested target. The null test has to come first, because
  // the errors after it read the node's position. Depth 2000 is still decoded and 2001 fails.
  Err decode(const std::string& name, const NodePtr& node, Target t, int depth) {
    if (node == nullptr) return errors::Error(name + ": no value to decode");
    if (depth > kMaxDecodeDepth) return TooDeep(node);
    // The address of the current frame stands for the stack used so far. A null floor means the
    // extent is unknown, and the test is skipped.
    if (floor_ != nullptr && static_cast<const char*>(__builtin_frame_address(0)) < floor_) {
      return OutOfStack(node);
    }
    Target k = t;
    if (t.desc->Kind == Kind::Dynamic) {
      Dynamic& dyn = *static_cast<Dynamic*>(t.ptr);
      // A `Dynamic` that holds a value is decoded as that value's kind, so one holding a string
      // takes the number 7 as "7". An empty one stays as it is and goes to `decodeInterface`.
      if (dyn.HasValue()) k = held(dyn);
    }
    const Kind kind = k.desc->Kind;
    // `Dynamic` and `Node` are left off the stack so that its top names the concrete container
    // around them, which is what `decodeInterface` asks about.
    const bool pushed = kind != Kind::Dynamic && kind != Kind::Node;
    if (pushed) stack_.push_back(kind);
    Err err = dispatch(name, node, k, depth);
    // The pop also runs when `dispatch` returned an error, which keeps pushes and pops paired.
    if (pushed) stack_.pop_back();
    return err;
  }

 private:
  // Pairs the alternative in use with its descriptor. The pointer leads into `dyn.Value`, so it is
  // good until that value is assigned anew. The case numbers and the `std::get` indices must
  // follow the order of the variant's alternatives.
  static Target held(Dynamic& dyn) {
    switch (dyn.Value.index()) {
      case 1: return {&DescriptorOf<long long>(), &std::get<1>(dyn.Value)};
      case 2: return {&DescriptorOf<double>(), &std::get<2>(dyn.Value)};
      case 3: return {&DescriptorOf<bool>(), &std::get<3>(dyn.Value)};
      case 4: return {&DescriptorOf<std::string>(), &std::get<4>(dyn.Value)};
      case 5: return {&DescriptorOf<Dynamic::List>(), &std::get<5>(dyn.Value)};
      case 6: return {&DescriptorOf<Dynamic::Map>(), &std::get<6>(dyn.Value)};
      case 7: return {&DescriptorOf<Dynamic::MapList>(), &std::get<7>(dyn.Value)};
      default: return {&DescriptorOf<Dynamic>(), &dyn};
    }
  }

  // The choice depends on the target's kind alone. Each step then checks for itself whether the
  // node has a shape it can read.
  Err dispatch(const std::string& name, const NodePtr& node, Target t, int depth) {
    switch (t.desc->Kind) {
      case Kind::Bool: return decodeBool(name, node, t);
      case Kind::Int:
      case Kind::Int32:
      case Kind::Int64: return decodeInt(name, node, t);
      case Kind::Float32:
      case Kind::Float64: return decodeFloat(name, node, t);
      case Kind::Dynamic:
      case Kind::Node: return decodeInterface(name, node, t, depth);
      case Kind::Map: return decodeMap(name, node, t, depth);
      case Kind::Pointer: return decodePtr(name, node, t, depth);
      case Kind::List: return decodeSlice(name, node, t, depth);
      case Kind::String: return decodeString(name, node, t);
      case Kind::Record: return decodeStruct(name, node, t, depth);
      default: return UnknownKind(node, name, t.desc->Kind);
    }
  }

  // Gives null both for a node that is no literal and for a literal of another token type, so
  // callers need one test.
  static std::shared_ptr<ast::LiteralType> literal(const NodePtr& node, token::Type type) {
    auto lit = ast::As<ast::LiteralType>(node);
    return lit != nullptr && lit->Token.Type == type ? lit : nullptr;
  }

  [[gnu::noinline]] Err decodeBool(const std::string& name, const NodePtr& node, Target t) {
    if (auto lit = literal(node, token::Type::Bool)) {
      auto v = lit->Token.Value();
      if (!v.ok()) return v.error();
      *static_cast<bool*>(t.ptr) = std::get<bool>(v.value());
      return std::nullopt;
    }
    return AtNode(node, &name, "unknown type ");
  }

  // Accepts number literals and strings holding integer text. Both end in `ParseInteger`, whose
  // errors carry no position or name.
  [[gnu::noinline]] Err decodeInt(const std::string& name, const NodePtr& node, Target t) {
    auto lit = ast::As<ast::LiteralType>(node);
    if (lit == nullptr ||
        (lit->Token.Type != token::Type::Number && lit->Token.Type != token::Type::String)) {
      return AtNode(node, &name, "unknown type ");
    }
    std::string text = lit->Token.Text;
    // A string has to be unquoted before parsing: the literal "0b1_01" in quotes becomes 0b1_01
    // and then 5.
    if (lit->Token.Type == token::Type::String) {
      auto v = lit->Token.Value();
      if (!v.ok()) return v.error();
      text = std::get<std::string>(v.value());
    }
    auto n = ParseInteger(text);
    if (!n.ok()) return n.error();
    switch (t.desc->Kind) {
      // Keeps the low 32 bits instead of failing on a larger number, so 0x100000005 is stored as
      // 5.
      case Kind::Int32:
        *static_cast<std::int32_t*>(t.ptr) = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(n.value())));
        break;
      case Kind::Int64: *static_cast<std::int64_t*>(t.ptr) = n.value(); break;
      default: *static_cast<long long*>(t.ptr) = n.value(); break;
    }
    return std::nullopt;
  }

  [[gnu::noinline]] Err decodeFloat(const std::string& name, const NodePtr& node, Target t) {
    auto lit = ast::As<ast::LiteralType>(node);
    if (lit == nullptr ||
        (lit->Token.Type != token::Type::Number && lit->Token.Type != token::Type::Float)) {
      return AtNode(node, &name, "unknown type ");
    }
    // The text is put into a new token marked as a float, so that `Value` yields the `double` that
    // `std::get` below requires. The integer literal 2 thus becomes 2.0, and the tree's own token
    // is untouched.
    token::Token asFloat;
    asFloat.Type = token::Type::Float;
    asFloat.Text = lit->Token.Text;
    auto v = asFloat.Value();
    if (!v.ok()) return v.error();
    const double d = std::get<double>(v.value());
    if (t.desc->Kind == Kind::Float32) {
      *static_cast<float*>(t.ptr) = static_cast<float>(d);
    } else {
      *static_cast<double*>(t.ptr) = d;
    }
    return std::nullopt;
  }

  [[gnu::noinline]] Err decodeString(const std::string& name, const NodePtr& node, Target t) {
    if (auto lit = ast::As<ast::LiteralType>(node)) {
      switch (lit->Token.Type) {
        // A number is stored as it was written, without evaluation, so 0x1F stays "0x1F". Booleans
        // and floats fall through to the error.
        case token::Type::Number:
          *static_cast<std::string*>(t.ptr) = lit->Token.Text;
          return std::nullopt;
        case token::Type::String:
        case token::Type::Heredoc: {
          auto v = lit->Token.Value();
          if (!v.ok()) return v.error();
          *static_cast<std::string*>(t.ptr) = std::get<std::string>(v.value());
          return std::nullopt;
        }
        default: break;
      }
    }
    return AtNode(node, &name, "unknown type for string ");
  }

  // Handles the two targets without a fixed shape. An empty `Dynamic` first gets an empty value
  // that suits the node, and a second `decode` then fills that value.
  [[gnu::noinline]] Err decodeInterface(const std::string& name, const NodePtr& node, Target t,
                                        int depth) {
    if (t.desc->Kind == Kind::Node) {
      *static_cast<NodePtr*>(t.ptr) = node;
      return std::nullopt;
    }
    Dynamic& dyn = *static_cast<Dynamic*>(t.ptr);
    NodePtr test = node;
    if (auto obj = ast::As<ast::ObjectType>(node)) test = obj->List;
    // An object without a list leaves `test` null. `Comment` has no case below, so it leads to the
    // default error without the null pointer being read.
    switch (test == nullptr ? ast::Kind::Comment : test->Kind()) {
      case ast::Kind::ObjectList:
        // Objects at the root or directly in a list become one map, and elsewhere a list of maps.
        // In `x { a = 1 }` the root is a map, and x, decoded with `Map` on top of the stack,
        // becomes a list holding one map.
        if (stack_.empty() || stack_.back() == Kind::List) {
          dyn.Value = Dynamic::Map{};
        } else {
          dyn.Value = Dynamic::MapList{};
        }
        break;
      case ast::Kind::ListType: dyn.Value = Dynamic::List{}; break;
      case ast::Kind::LiteralType: {
        switch (static_cast<const ast::LiteralType&>(*test).Token.Type) {
          case token::Type::Bool: dyn.Value = false; break;
          case token::Type::Float: dyn.Value = 0.0; break;
          case token::Type::Number: dyn.Value = 0LL; break;
          case token::Type::String:
          case token::Type::Heredoc: dyn.Value = std::string(); break;
          default: return AtNode(node, &name, "cannot decode into interface: ");
        }
        break;
      }
      default: return Unpositioned(node, name, "cannot decode into interface: ");
    }
    // The depth stays the same because this is a second pass over the same target. It now holds a
    // value, so `decode` resolves it through `held` and does not come back here.
    return decode(name, node, t, depth);
  }

  [[gnu::noinline]] Err decodeMap(const std::string& name, const NodePtr& node, Target t,
                                  int depth) {
    NodePtr shaped = node;
    // A single item is wrapped in a list, so its own first key becomes the map's key.
    if (auto item = ast::As<ast::ObjectItem>(node)) {
      auto list = std::make_shared<ast::ObjectList>();
      list->Add(item);
      shaped = list;
    } else if (auto obj = ast::As<ast::ObjectType>(node)) {
      shaped = obj->List;
    }
    auto list = ast::As<ast::ObjectList>(shaped);
    if (list == nullptr) {
      return AtNode(node, &name, "not an object type for map (", ")");
    }
    const Descriptor& elemDesc = t.desc->Elem();
    std::optional<Boxed> fresh;
    Target map = t;
    // A map that already exists is filled in place, so its new entries survive a later failure. An
    // absent one is built in `fresh` and stays absent on failure.
    if (!t.desc->Present(t.ptr)) {
      fresh.emplace(*t.desc);
      t.desc->MakeEmpty(fresh->get());
      map = fresh->target();
    }
    std::set<std::string, std::less<>> done;
    for (const ast::ObjectItemPtr& item : list->Items) {
      if (item->Val == nullptr) continue;
      if (item->Keys.empty()) return At(list->Pos(), name + ": map must have string keys");
      auto keyValue = item->Keys.front()->Token.Value();
      if (!keyValue.ok()) return keyValue.error();
      const std::string* keyText = std::get_if<std::string>(&keyValue.value());
      // A key whose token value is not a string is used by its source text.
      const std::string key = keyText != nullptr ? *keyText : item->Keys.front()->Token.Text;
      // Filtering on a key collects its items in one go, so later items with that key were already
      // covered. Items with one key are not recorded in `done` and are decoded one by one, which
      // lets a later value win.
      if (done.count(key) != 0) continue;
      if (TooManyKeys(*item, depth)) return TooDeep(item);
      NodePtr value = item->Val;
      if (item->Keys.size() > 1) {
        auto filtered = list->Filter({std::string_view(key)});
        if (!filtered.ok()) return filtered.error();
        value = filtered.value();
        done.insert(key);
      }
      Boxed elem(elemDesc);
      // Starting from the entry already in the map makes repeated keys merge: `l = [1]` followed
      // by `l = [2]` ends as a list of two in a map of dynamic values.
      if (const void* old = t.desc->Lookup(map.ptr, key)) elemDesc.Copy(elem.get(), old);
      if (Err err = decode(name + "." + key, value, elem.target(), depth + 1)) return err;
      t.desc->Put(map.ptr, key, elem.get());
    }
    if (fresh) t.desc->Move(t.ptr, fresh->get());
    return std::nullopt;
  }

  // Decodes into a new element at the same depth, since a pointer adds no level. An object the
  // target already points at is not modified, and it stays the pointee when decoding fails.
  [[gnu::noinline]] Err decodePtr(const std::string& name, const NodePtr& node, Target t,
                                  int depth) {
    Boxed elem(t.desc->Elem());
    if (Err err = decode(name, node, elem.target(), depth)) return err;
    t.desc->Point(t.ptr, elem.get());
    return std::nullopt;
  }

  // Restores one nesting level that the tree folded into keys. An item with the keys a and b and
  // the value V becomes the item a holding an object with the item b = V. This applies to record
  // elements and pointers to them, and lets a field tagged `key` read a while another field finds
  // b.
  static NodePtr expandObject(const NodePtr& node, const Descriptor& elem) {
    auto item = ast::As<ast::ObjectItem>(node);
    if (item == nullptr) return node;
    const bool record = elem.Kind == Kind::Record ||
                        (elem.Kind == Kind::Pointer && elem.Elem().Kind == Kind::Record);
    if (!record || item->Keys.size() != 2) return node;
    // The outer key has to be taken before the erase below removes it. The erase changes the given
    // item itself, and `inner` then shares that item.
    auto key = std::make_shared<ast::ObjectKey>(item->Keys.front()->Token);
    item->Keys.erase(item->Keys.begin());
    auto inner = std::make_shared<ast::ObjectList>();
    inner->Add(item);
    auto obj = std::make_shared<ast::ObjectType>();
    obj->List = std::move(inner);
    auto wrapped = std::make_shared<ast::ObjectItem>();
    wrapped->Keys.push_back(std::move(key));
    wrapped->Val = std::move(obj);
    return wrapped;
  }

  [[gnu::noinline]] Err decodeSlice(const std::string& name, const NodePtr& node, Target t,
                                    int depth) {
    std::vector<NodePtr> items;
    // An object list gives one element per item, a lone object gives one element, and a list
    // literal gives its members.
    if (auto list = ast::As<ast::ObjectList>(node)) {
      items.assign(list->Items.begin(), list->Items.end());
    } else if (node->Kind() == ast::Kind::ObjectType) {
      items.push_back(node);
    } else if (auto l = ast::As<ast::ListType>(node)) {
      items = l->List;
    } else {
      return AtNode(node, nullptr, "unknown slice type: ");
    }
    // Elements are appended to a copy of the present list, so `[1, 2]` followed by `[3]` ends as
    // 1, 2, 3. An error drops the copy and leaves the target alone. An empty node still stores a
    // present, empty list.
    Boxed work(*t.desc);
    if (t.desc->Present(t.ptr)) {
      t.desc->Copy(work.get(), t.ptr);
    } else {
      t.desc->MakeEmpty(work.get());
    }
    const Descriptor& elemDesc = t.desc->Elem();
    for (std::size_t i = 0; i < items.size(); ++i) {
      Boxed elem(elemDesc);
      const NodePtr item = expandObject(items[i], elemDesc);
      // The index counts the items of this node, so a second assignment that appends to a list
      // reports its first element as [0] again.
      if (Err err = decode(name + "[" + std::to_string(i) + "]", item, elem.target(), depth + 1))
        return err;
      t.desc->Append(work.get(), elem.get());
    }
    t.desc->Move(t.ptr, work.get());
    return std::nullopt;
  }

  struct Collected {
    const FieldDescriptor* field;
    Target target;
  };

  // Finds a field by its own name in `record` or, breadth first, in its embedded records.
  static std::optional<Target> fieldByName(Target record, std::string_view name) {
    // The queue makes shallower records come first, so an outer field hides a deeper one of the
    // same name. The descriptor's own name is compared, not the tag.
    std::deque<Target> queue{record};
    while (!queue.empty()) {
      const Target r = queue.front();
      queue.pop_front();
      for (const FieldDescriptor& f : r.desc->Fields) {
        const Target ft{&f.Type(), f.Access(r.ptr)};
        if (f.Name == name) return ft;
        if (f.Embedded && ft.desc->Kind == Kind::Record) queue.push_back(ft);
      }
    }
    return std::nullopt;
  }

  // Works in three passes: gather the fields including those of squashed records, decode each from
  // the items matching its key, then fill the fields that ask for the decoded names. Fields go in
  // gathered order, not in document order.
  [[gnu::noinline]] Err decodeStruct(const std::string& name, const NodePtr& original, Target t,
                                     int depth) {
    NodePtr node = original;
    std::shared_ptr<ast::ObjectItem> item = ast::As<ast::ObjectItem>(node);
    if (item != nullptr) node = item->Val;
    if (auto obj = ast::As<ast::ObjectType>(node)) node = obj->List;
    // For a literal that came with its item, the item itself becomes the record's content, so `v =
    // "x"` reaches the field keyed v.
    if (item != nullptr && node != nullptr && node->Kind() == ast::Kind::LiteralType) {
      auto list = std::make_shared<ast::ObjectList>();
      list->Add(item);
      node = list;
    }
    if (node == nullptr) return errors::Error(name + ": no value to decode");
    auto list = ast::As<ast::ObjectList>(node);
    if (list == nullptr) {
      return AtNode(node, &name, "not an object type for struct (", ")");
    }

    std::vector<Collected> fields;
    std::deque<Target> records{t};
    while (!records.empty()) {
      const Target r = records.front();
      records.pop_front();
      for (const FieldDescriptor& f : r.desc->Fields) {
        const std::vector<std::string_view> parts = strings::Split(f.Tag, ',');
        // A leading "-" excludes the field whatever options follow it, so "-,key" is skipped too.
        if (parts[0] == "-") continue;
        const Target ft{&f.Type(), f.Access(r.ptr)};
        if (f.Embedded) {
          if (ft.desc->Kind != Kind::Record) {
            return At(node->Pos(), f.Name + ": unsupported type to struct: " +
                                       std::string(KindName(ft.desc->Kind)));
          }
          if (std::find(parts.begin() + 1, parts.end(), "squash") != parts.end()) {
            // The squashed record is located by name from the outermost record, and `ft` is the
            // fallback. It joins the queue, so its fields are gathered after those of the records
            // ahead of it.
            records.push_back(fieldByName(t, f.Name).value_or(ft));
            continue;
          }
        }
        fields.push_back({&f, ft});
      }
    }

    std::vector<std::string> decodedFields;
    std::vector<Target> decodedFieldsTargets;
    for (const Collected& c : fields) {
      const FieldDescriptor& f = *c.field;
      if (!f.Settable) continue;
      // The limit of 2 keeps everything after the first comma together. For "xx,key,more" the
      // second part is "key,more", which matches no option, and the field is decoded under xx.
      const std::vector<std::string_view> parts = strings::Split(f.Tag, ',', 2);
      if (parts.size() >= 2) {
        if (parts[1] == "decodedFields") {
          decodedFieldsTargets.push_back(c.target);
          continue;
        }
        if (parts[1] == "key") {
          // The key is taken from the item this record came from. A record reached through a plain
          // list element has no item, so the request fails.
          if (item == nullptr || item->Keys.empty() || c.target.desc->Kind != Kind::String) {
            return At(node->Pos(), name + ": " + f.Name + " asked for 'key', impossible");
          }
          auto v = item->Keys.front()->Token.Value();
          if (!v.ok()) return v.error();
          const std::string* text = std::get_if<std::string>(&v.value());
          *static_cast<std::string*>(c.target.ptr) =
              text != nullptr ? *text : item->Keys.front()->Token.Text;
          continue;
        }
        if (parts[1] == "unusedKeys") continue;
      }
      const std::string keyName = parts[0].empty() ? f.Name : std::string(parts[0]);
      auto filtered = list->Filter({std::string_view(keyName)});
      if (!filtered.ok()) return filtered.error();
      const ast::ObjectListPtr prefix = filtered.value()->Children();
      const ast::ObjectListPtr exact = filtered.value()->Elem();
      // A key that is absent leaves the field's value alone and keeps its name out of
      // `decodedFields`.
      if (prefix->Items.empty() && exact->Items.empty()) continue;
      for (const ast::ObjectItemPtr& p : prefix->Items) {
        if (TooManyKeys(*p, depth)) return TooDeep(p);
      }
      const std::string fieldName = name + "." + keyName;
      // Items with keys left after the match are decoded together as one list and before the exact
      // matches, wherever they stand in the text.
      if (!prefix->Items.empty()) {
        if (Err err = decode(fieldName, prefix, c.target, depth + 1)) return err;
      }
      for (const ast::ObjectItemPtr& match : exact->Items) {
        NodePtr value = match->Val;
        if (auto obj = ast::As<ast::ObjectType>(value)) {
          auto copy = std::make_shared<ast::ObjectList>();
          // The list is new but its items are shared, and an object without a list counts as
          // empty.
          if (obj->List != nullptr) copy->Items = obj->List->Items;
          value = copy;
        }
        // The matches go into the same target in turn, so a later scalar replaces an earlier one,
        // while lists append and maps merge.
        if (Err err = decode(fieldName, value, c.target, depth + 1)) return err;
      }
      decodedFields.push_back(f.Name);
    }

    if (!decodedFieldsTargets.empty()) {
      std::sort(decodedFields.begin(), decodedFields.end());
      for (const Target& target : decodedFieldsTargets) {
        // A field tagged `decodedFields` that is not a list of strings is passed over without an
        // error.
        if (target.desc->Kind != Kind::List || target.desc->Elem().Kind != Kind::String) continue;
        Boxed names(*target.desc);
        target.desc->MakeEmpty(names.get());
        // `n` is a copy because `Append` gets a mutable pointer and the same names may serve
        // several targets.
        for (std::string n : decodedFields) target.desc->Append(names.get(), &n);
        target.desc->Move(target.ptr, names.get());
      }
    }
    return std::nullopt;
  }

  // Kinds of the targets being decoded, innermost last. `decode` alone pushes and pops.
  std::vector<Kind> stack_;
  // Taken when the decoder is built, so the decoder must run on the thread that created it.
  const char* floor_ = StackFloor();
};

}  // namespace

std::optional<errors::Error> DecodeObject(const Descriptor& desc, void* out,
                                          const ast::NodePtr& node) {
  if (out == nullptr) return errors::Error("result must be a pointer");
  NodePtr root = node;
  // Only the file's root node is decoded; the file node itself matches no target.
  if (auto file = ast::As<ast::File>(node)) root = file->Node;
  return Decoder().decode("root", root, Target{&desc, out}, 0);
}

}  // namespace ovpolicy::vyr1
