#include "value/value.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "unicode/nfc.h"
#include "value/text.h"
#include "value/value_node.h"

namespace ovpolicy::value {

using detail::Content;
using detail::ContentNode;
using detail::MakeContent;
using detail::MakeNullOrUnknown;
using detail::NodeBase;
using detail::State;
using detail::ValueAccess;
using detail::ValueNode;

namespace {

// ---- String node blocks ----

// glibc serves blocks of up to this many bytes from a per-thread cache, several times faster
// than larger ones.
constexpr std::size_t kCachedBlockBytes = 1032;

// A string whose bytes would fit such a cached block alone but not after the node (with the
// 16-byte node, 1,017 to 1,032 bytes: a 1 KiB buffer's worth) takes a block of this one size
// from the thread's stack of free ones below: one allocation, reused without a call to malloc.
constexpr std::size_t kStackBlockBytes = sizeof(NodeBase) + kCachedBlockBytes;
constexpr unsigned kStackSlots = 8;

// Whether a string node block of `bytes` bytes (its node's and its string's) is a stack block.
bool OnBlockStack(std::size_t bytes) {
  return bytes > kCachedBlockBytes && bytes <= kStackBlockBytes;
}

// The thread's free stack blocks. Trivially destructible, so using it costs no guard; the
// reaper, registered at the first push, frees the blocks when the thread ends and closes the
// stack to later pushes (from values destroyed after it, such as statics at exit).
enum class StackState : unsigned char { Fresh, Open, Closed };
struct BlockStack {
  void* blocks[kStackSlots];
  unsigned count;
  StackState state;
};
thread_local BlockStack tBlockStack;

struct BlockStackReaper {
  ~BlockStackReaper() {
    BlockStack& s = tBlockStack;
    while (s.count > 0) ::operator delete(s.blocks[--s.count]);
    s.state = StackState::Closed;
  }
};

// Registers the calling thread's reaper and opens its stack (once per thread).
[[gnu::noinline]] void OpenBlockStack() noexcept {
  thread_local BlockStackReaper reaper;
  (void)reaper;
  tBlockStack.state = StackState::Open;
}

// A stack block: the last one pushed, or a new one.
void* TakeStackBlock() {
  BlockStack& s = tBlockStack;
  if (s.count > 0) return s.blocks[--s.count];
  return ::operator new(kStackBlockBytes);
}

// Keeps `block` for the thread's next string of its size, or frees it when the stack is full
// or closed.
void GiveStackBlock(void* block) noexcept {
  BlockStack& s = tBlockStack;
  if (s.state == StackState::Fresh) OpenBlockStack();
  if (s.state == StackState::Open && s.count < kStackSlots) {
    s.blocks[s.count++] = block;
    return;
  }
  ::operator delete(block);
}

// A raw block of `bytes` bytes for a string node and the string's bytes after it.
void* NewStringBlock(std::size_t bytes) {
  return OnBlockStack(bytes) ? TakeStackBlock() : ::operator new(bytes);
}

// Frees a block from NewStringBlock(bytes).
void FreeStringBlock(void* block, std::size_t bytes) noexcept {
  if (OnBlockStack(bytes)) {
    GiveStackBlock(block);
  } else {
    ::operator delete(block);
  }
}

}  // namespace

void detail::DestroyNode(NodeBase* n) noexcept {
  if (n->Form == detail::kString) {
    // Built by MakeStringNode in a block from NewStringBlock, the bytes after the node.
    const std::size_t size = n->Size;
    n->~NodeBase();
    FreeStringBlock(n, sizeof(NodeBase) + size);
    return;
  }
  delete static_cast<ValueNode*>(n);
}

namespace detail {

TypedValue MakeContent(ValueType type, Payload payload) {
  auto* n = new ValueNode;
  n->State = State::Known;
  int depth = 1;
  bool marks = false;
  bool known = true;
  auto child = [&](const TypedValue& e) {
    depth = std::max(depth, 1 + static_cast<int>(e.Depth()));
    marks = marks || e.ContainsMarked();
    known = known && e.IsWhollyKnown();
  };
  if (payload.index() == kElements) {
    for (const TypedValue& e : std::get<kElements>(payload)) child(e);
  } else if (payload.index() == kPairs) {
    for (const auto& p : std::get<kPairs>(payload)) child(p.second);
  }
  n->Depth = static_cast<std::uint16_t>(std::min(depth, 0xffff));
  n->ContainsMarks = marks;
  n->WhollyKnown = known;
  n->Type = std::move(type);
  n->Form = static_cast<std::uint8_t>(payload.index());
  n->Payload = std::move(payload);
  return ValueAccess::Adopt(n);
}

TypedValue MakeNullOrUnknown(State state, ValueType type, MarkSet marks,
                             std::shared_ptr<const Refinements> refinements) {
  auto* n = new ValueNode;
  n->State = state;
  n->ContainsMarks = !marks.empty();
  n->WhollyKnown = state != State::Unknown;
  n->Type = std::move(type);
  n->Marked = !marks.empty();
  n->Marks = std::move(marks);
  if (refinements && !refinements->empty()) {
    std::get<detail::kNone>(n->Payload) = std::move(refinements);
  }
  return ValueAccess::Adopt(n);
}

TypedValue MakeNullOrUnknown(State state, ValueType type) {
  auto* n = new ValueNode;
  n->State = state;
  n->WhollyKnown = state != State::Unknown;
  n->Type = std::move(type);
  return ValueAccess::Adopt(n);
}

const std::vector<TypedValue>& ElementsOf(const TypedValue& content) {
  static const std::vector<TypedValue> empty;
  const ValueNode* n = ValueAccess::Node(content);
  if (n == nullptr || n->Form != kElements) return empty;
  return PayloadAs<kElements>(n);
}

const Pairs& PairsOf(const TypedValue& content) {
  static const Pairs empty;
  const ValueNode* n = ValueAccess::Node(content);
  if (n == nullptr || n->Form != kPairs) return empty;
  return PayloadAs<kPairs>(n);
}

namespace {

void CollectMarks(const TypedValue& v, std::vector<Mark>& out) {
  if (!v.ContainsMarked()) return;
  for (const Mark& m : v.Marks().Items()) out.push_back(m);
  const TypedValue& c = Content(v);
  for (const TypedValue& e : ElementsOf(c)) CollectMarks(e, out);
  for (const auto& p : PairsOf(c)) CollectMarks(p.second, out);
}

}  // namespace

MarkSet DeepMarks(const TypedValue& v) {
  if (!v.ContainsMarked()) return {};
  if (v.IsMarked() && ContentNode(v) == nullptr) return v.Marks();
  std::vector<Mark> all;
  CollectMarks(v, all);
  return MarkSet(std::move(all));
}

bool TypeHasCapsule(const ValueType& t) {
  switch (t.Kind()) {
    case TypeKind::Capsule: return true;
    case TypeKind::List:
    case TypeKind::Set:
    case TypeKind::Map: return TypeHasCapsule(t.ElementType());
    case TypeKind::Tuple:
      for (const ValueType& e : t.TupleElementTypes()) {
        if (TypeHasCapsule(e)) return true;
      }
      return false;
    case TypeKind::Object:
      for (const Attribute& a : t.Attributes()) {
        if (TypeHasCapsule(a.Type)) return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace detail

// ---- State queries ----

TypeKind TypedValue::KindSlow() const {
  // Content nodes of strings and numbers answer from their payload without their type.
  if (tag_ == kStringNode) return TypeKind::String;
  if (tag_ == kNode && node_->Form == detail::kNumber && Node()->Type.IsNil()) {
    return TypeKind::Number;
  }
  return Type().Kind();
}

namespace {

// The type of the no-value; constant-initialised, so valid at any time.
const ValueType nilType;

// The primitive types, read without a call once this file's globals are set up (before that,
// during the start of the program, through their functions).
const ValueType* const boolType = &ValueType::Bool();
const ValueType* const numberType = &ValueType::Number();
const ValueType* const stringType = &ValueType::String();

const ValueType& BoolType() { return boolType != nullptr ? *boolType : ValueType::Bool(); }
const ValueType& NumberType() { return numberType != nullptr ? *numberType : ValueType::Number(); }
const ValueType& StringType() { return stringType != nullptr ? *stringType : ValueType::String(); }

}  // namespace

const ValueType& TypedValue::Type() const {
  // Tested in this order, the most frequent first: a switch may test them in another.
  if (tag_ == kInt) [[likely]] {
    return NumberType();
  }
  if (tag_ == kNode) {
    // Content nodes of numbers, and mark nodes around primitives, leave the type empty so that
    // building them touches no shared reference count.
    const ValueType& t = Node()->Type;
    if (!t.IsNil()) return t;
    if (node_->Form == detail::kNumber) return NumberType();
    return std::get<detail::kWrapped>(Node()->Payload).Type();
  }
  if (tag_ == kBool) return BoolType();
  if (tag_ == kStringNode) return StringType();
  return nilType;
}

// ---- Marks ----

bool TypedValue::HasMark(const value::Mark& m) const {
  return IsMarked() && Node()->Marks.Contains(m);
}

bool TypedValue::ContainsMark(const value::Mark& m) const {
  if (!ContainsMarked()) return false;
  if (HasMark(m)) return true;
  const TypedValue& c = Content(*this);
  for (const TypedValue& e : detail::ElementsOf(c)) {
    if (e.ContainsMark(m)) return true;
  }
  for (const auto& p : detail::PairsOf(c)) {
    if (p.second.ContainsMark(m)) return true;
  }
  return false;
}

TypedValue TypedValue::Mark(const value::Mark& m) const { return WithMarks(MarkSet{m}); }

TypedValue TypedValue::WithMarks(const MarkSet& marks) const {
  if (marks.empty() || IsNoValue()) return *this;
  MarkSet all = Marks().Union(marks);
  if (IsMarked() && all == Node()->Marks) return *this;
  if (IsKnown() && !IsNull()) {
    const TypedValue& inner = Content(*this);
    auto* n = new ValueNode;
    n->State = State::Known;
    n->ContainsMarks = true;
    n->WhollyKnown = inner.IsWhollyKnown();
    n->Depth = inner.Depth();
    if (!inner.Type().IsPrimitive()) n->Type = inner.Type();
    n->Marked = true;
    n->Marks = std::move(all);
    n->Form = detail::kWrapped;
    n->Payload.emplace<detail::kWrapped>(inner);
    return ValueAccess::Adopt(n);
  }
  return MakeNullOrUnknown(Node()->State, Node()->Type, std::move(all),
                           detail::RefinementsOf(*Node()));
}

TypedValue TypedValue::WithSameMarks(const TypedValue& other) const {
  return WithMarks(other.Marks());
}

TypedValue TypedValue::WithoutMark(const value::Mark& m) const {
  if (!HasMark(m)) return *this;
  MarkSet rest = Node()->Marks.Without(m);
  return Unmark().first.WithMarks(rest);
}

std::pair<TypedValue, MarkSet> TypedValue::Unmark() const {
  if (!IsMarked()) return {*this, MarkSet()};
  if (Node()->Payload.index() == detail::kWrapped) {
    return {std::get<detail::kWrapped>(Node()->Payload), Node()->Marks};
  }
  return {MakeNullOrUnknown(Node()->State, Node()->Type, MarkSet(), detail::RefinementsOf(*Node())),
          Node()->Marks};
}

namespace {

TypedValue UnmarkDeepInto(const TypedValue& v, std::vector<Mark>& marks) {
  if (!v.ContainsMarked()) return v;
  auto [top, topMarks] = v.Unmark();
  for (const Mark& m : topMarks.Items()) marks.push_back(m);
  if (!top.ContainsMarked()) return top;
  const ValueNode* n = ValueAccess::Node(top);
  if (n->Payload.index() == detail::kElements) {
    std::vector<TypedValue> elems;
    elems.reserve(std::get<detail::kElements>(n->Payload).size());
    for (const TypedValue& e : std::get<detail::kElements>(n->Payload)) {
      elems.push_back(UnmarkDeepInto(e, marks));
    }
    return MakeContent(n->Type, std::move(elems));
  }
  if (n->Payload.index() == detail::kPairs) {
    detail::Pairs pairs;
    pairs.reserve(std::get<detail::kPairs>(n->Payload).size());
    for (const auto& p : std::get<detail::kPairs>(n->Payload)) {
      pairs.emplace_back(p.first, UnmarkDeepInto(p.second, marks));
    }
    return MakeContent(n->Type, std::move(pairs));
  }
  return top;
}

}  // namespace

std::pair<TypedValue, MarkSet> TypedValue::UnmarkDeep() const {
  if (!ContainsMarked()) return {*this, MarkSet()};
  std::vector<value::Mark> marks;
  TypedValue v = UnmarkDeepInto(*this, marks);
  return {std::move(v), MarkSet(std::move(marks))};
}

// ---- Accessors ----

namespace {

[[noreturn]] void Misuse(const TypedValue& v, const char* what) {
  std::string state = v.IsNoValue()  ? "the no-value"
                      : v.IsMarked() ? "a marked value"
                      : !v.IsKnown() ? "an unknown value"
                      : v.IsNull()   ? "a null value"
                                     : "a value";
  throw MisuseError(std::string(what) + " on " + state + " of type " + v.Type().FriendlyName());
}

// AsString of a value other than a string node: a long string's bytes, or the misuse.
[[gnu::noinline]] std::string_view LongStringBytes(const TypedValue& v) {
  const NodeBase* n = ValueAccess::Base(v);
  if (n != nullptr && n->Form == detail::kLongString) return detail::StringBytesOf(n);
  Misuse(v, "AsString");
}

}  // namespace

std::string_view TypedValue::AsString() const {
  if (tag_ == kStringNode) return detail::ShortStringBytes(node_);
  return LongStringBytes(*this);
}

value::Number TypedValue::AsNumber() const {
  if (tag_ == kInt) return Number::FromInt64(int_);
  if (tag_ == kNode && node_->Form == detail::kNumber)
    return detail::PayloadAs<detail::kNumber>(node_);
  Misuse(*this, "AsNumber");
}

std::optional<std::int64_t> TypedValue::Int64IfExactSlow() const {
  if (!IsKnown() || IsNull() || IsMarked() || Type().Kind() != TypeKind::Number) {
    return std::nullopt;
  }
  return AsNumber().Int64IfExact();
}

bool TypedValue::AsBool() const {
  if (tag_ == kBool) return int_ != 0;
  Misuse(*this, "AsBool");
}

const void* TypedValue::EncapsulatedValue() const {
  if (tag_ == kNode && node_->Form == detail::kCapsule) {
    return detail::PayloadAs<detail::kCapsule>(node_).get();
  }
  Misuse(*this, "EncapsulatedValue");
}

// ---- Scalar constructors ----

namespace {

// A string node for `bytes`, which must be in NFC when `checked`; otherwise it is normalised
// here unless NFC leaves it unchanged. The bytes follow the node in its block.
TypedValue MakeStringNode(std::string_view bytes, bool checked);

// The node of a string too long for a string node, as MakeStringNode.
[[gnu::noinline]] TypedValue MakeLongString(std::string_view bytes, bool checked) {
  std::unique_ptr<char[]> data(new char[bytes.size()]);
  if (!unicode::CopyIsAscii(data.get(), bytes) && !checked && MayNeedNfcFast(bytes)) {
    data.reset();
    return MakeStringNode(unicode::Nfc(bytes), true);
  }
  auto* n = new ValueNode;
  n->Form = detail::kLongString;
  n->Type = ValueType::String();
  n->Payload.emplace<detail::kString>(detail::StringForm{std::move(data), bytes.size()});
  return ValueAccess::Adopt(n);
}

// A string node for `bytes`, which must be in NFC when `checked`; otherwise it is normalised
// here unless NFC leaves it unchanged. The bytes follow the node in its block.
TypedValue MakeStringNode(std::string_view bytes, bool checked) {
  if (bytes.size() >= detail::kLongStringBytes) [[unlikely]] {
    return MakeLongString(bytes, checked);
  }
  void* block = NewStringBlock(sizeof(NodeBase) + bytes.size());
  char* data = static_cast<char*>(block) + sizeof(NodeBase);
  // Copying and checking in one pass settles ASCII text, by far the most common.
  if (!unicode::CopyIsAscii(data, bytes) && !checked && MayNeedNfcFast(bytes)) {
    FreeStringBlock(block, sizeof(NodeBase) + bytes.size());
    return MakeStringNode(unicode::Nfc(bytes), true);
  }
  auto* n = new (block) NodeBase;
  n->Form = detail::kString;
  n->Size = static_cast<std::uint32_t>(bytes.size());
  return ValueAccess::AdoptString(n);
}

}  // namespace

TypedValue StringVal(std::string_view utf8) {
  if (utf8.empty()) {
    static const TypedValue empty = MakeStringNode({}, true);
    return empty;
  }
  return MakeStringNode(utf8, false);
}

const TypedValue& True() {
  static const TypedValue t = ValueAccess::InlineB(true);
  return t;
}

const TypedValue& False() {
  static const TypedValue f = ValueAccess::InlineB(false);
  return f;
}

TypedValue NumberVal(Number n) {
  if (auto i = n.Int64IfExact()) return ValueAccess::Inline(*i);
  auto* node = new ValueNode;
  node->Form = detail::kNumber;
  node->Payload.emplace<detail::kNumber>(std::move(n));
  return ValueAccess::Adopt(node);
}

TypedValue NumberUIntVal(std::uint64_t n) { return NumberVal(Number::FromUInt64(n)); }

TypedValue NumberFloatVal(double d) { return NumberVal(Number::FromDoubleShortest(d)); }

Expected<TypedValue> ParseNumberVal(std::string_view text) {
  Expected<Number> n = Number::Parse(text);
  if (!n) return n.error();
  return NumberVal(std::move(n).value());
}

TypedValue NullVal(const ValueType& t) {
  // A Nil position holds the no-value, which already answers "known and null".
  if (t.IsNil()) return TypedValue();
  if (t.IsDynamic()) {
    static const TypedValue nullDynamic =
        MakeNullOrUnknown(State::Null, ValueType::Dynamic(), MarkSet(), nullptr);
    return nullDynamic;
  }
  return MakeNullOrUnknown(State::Null, t.WithoutOptionalAttributes());
}

TypedValue UnknownVal(const ValueType& t) {
  // Nothing is known of what a Nil position will hold, not even its type.
  if (t.IsNil() || t.IsDynamic()) return DynamicVal();
  return MakeNullOrUnknown(State::Unknown, t.WithoutOptionalAttributes());
}

const TypedValue& DynamicVal() {
  static const TypedValue v =
      MakeNullOrUnknown(State::Unknown, ValueType::Dynamic(), MarkSet(), nullptr);
  return v;
}

TypedValue CapsuleVal(std::shared_ptr<const CapsuleType> c, std::shared_ptr<const void> payload) {
  if (!c) throw MisuseError("CapsuleVal of a null capsule type");
  return MakeContent(ValueType::Capsule(std::move(c)), std::move(payload));
}

}  // namespace ovpolicy::value
