#include "vyr/vyrsyntax/call_memo.h"

#include <array>
#include <cstdint>
#include <utility>

#include "value/type.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// One kept call. The entry holds its function, so no other function can take its address
// while it is kept, and its arguments, so no other value can take their handles.
struct Entry {
  std::shared_ptr<const value::Function> Fn;
  std::array<value::TypedValue, CallMemo::kMaxArgs> Args;
  std::size_t Count = 0;
  value::TypedValue Result;
};

constexpr std::size_t kSlots = 32;
using Table = std::array<Entry, kSlots>;

// This thread's table, made on its first use.
[[gnu::noinline]] Table& MakeTable() {
  thread_local Table table;
  return table;
}

// This thread's table, reached without the check of a thread-local object's construction.
Table& Entries() {
  thread_local Table* table = nullptr;
  if (table == nullptr) table = &MakeTable();
  return *table;
}

std::size_t SlotOf(const value::Function& fn, std::span<const value::TypedValue> args) {
  std::size_t h = reinterpret_cast<std::uintptr_t>(&fn) >> 4;
  for (const value::TypedValue& a : args) h = (h ^ a.SameHash()) * 0x100000001B3ULL;
  return (h ^ (h >> 29)) % kSlots;
}

bool PrimitiveOrOfPrimitives(const value::ValueType& t) {
  switch (t.Kind()) {
    case value::TypeKind::Bool:
    case value::TypeKind::Number:
    case value::TypeKind::String: return true;
    case value::TypeKind::List:
    case value::TypeKind::Set:
    case value::TypeKind::Map: return t.ElementType().IsPrimitive();
    case value::TypeKind::Tuple:
      for (const value::ValueType& e : t.TupleElementTypes()) {
        if (!e.IsPrimitive()) return false;
      }
      return true;
    default: return false;
  }
}

}  // namespace

bool CallMemo::Keepable(const value::Function& fn, std::span<const value::TypedValue> args) {
  if (!fn.Pure() || args.size() > kMaxArgs) return false;
  for (const value::TypedValue& a : args) {
    if (!PrimitiveOrOfPrimitives(a.Type())) return false;
  }
  return true;
}

const value::TypedValue* CallMemo::Find(const value::Function& fn,
                                        std::span<const value::TypedValue> args) {
  const Entry& e = Entries()[SlotOf(fn, args)];
  if (e.Fn.get() != &fn || e.Count != args.size()) return nullptr;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!e.Args[i].IsSame(args[i])) return nullptr;
  }
  return &e.Result;
}

void CallMemo::Keep(const std::shared_ptr<const value::Function>& fn,
                    std::span<const value::TypedValue> args, value::TypedValue result) {
  if (args.size() > kMaxArgs) return;
  Entry& e = Entries()[SlotOf(*fn, args)];
  if (e.Fn != fn) e.Fn = fn;
  for (std::size_t i = 0; i < args.size(); ++i) e.Args[i] = args[i];
  for (std::size_t i = args.size(); i < e.Count; ++i) e.Args[i] = value::TypedValue();
  e.Count = args.size();
  e.Result = std::move(result);
}

}  // namespace ovpolicy::vyr::vyrsyntax
