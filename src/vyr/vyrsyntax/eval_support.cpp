#include "vyr/vyrsyntax/eval_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace ovpolicy::vyr::vyrsyntax {

std::shared_ptr<const vyr::EvalContext> SharedContext(const vyr::EvalContext* ctx) {
  if (ctx == nullptr) return nullptr;
  return ctx->shared_from_this();
}

void SetDiagEvalContext(const Expression& node, vyr::Diagnostics& diags,
                        const vyr::EvalContext* ctx) {
  std::shared_ptr<const vyr::Expression> self;
  std::shared_ptr<const vyr::EvalContext> sctx;
  for (const auto& d : diags) {
    if (d->Expression) continue;
    if (!self) {
      self = node.weak_from_this().lock();
      sctx = SharedContext(ctx);
    }
    d->Expression = self;
    d->EvalContext = sctx;
  }
}

vyr::DiagnosticPtr EvalError(std::string summary, std::string detail, vyr::Range subject,
                             std::optional<vyr::Range> context, const Expression& expr,
                             const vyr::EvalContext* ctx) {
  auto d = vyr::MakeDiagnostic(vyr::DiagError, std::move(summary), std::move(detail),
                               std::move(subject), std::move(context));
  d->Expression = expr.weak_from_this().lock();
  d->EvalContext = SharedContext(ctx);
  return d;
}

namespace {

[[noreturn]] void Misuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// The current elements of all placeholders, keyed by (placeholder, context) identity. The
// table is split into shards by that key, so that concurrent evaluations of one tree (each in
// a context of its own) and unrelated splats rarely share a lock; each shard has one
// reader/writer lock (read for lookups, write for storing and removing) and no other lock is
// taken while it is held.
struct SymbolKey {
  const AnonSymbolExpr* sym;
  const vyr::EvalContext* ctx;
  bool operator==(const SymbolKey&) const = default;
};

struct SymbolKeyHash {
  std::size_t operator()(const SymbolKey& k) const {
    // Addresses share their low and high bits: mix them thoroughly (splitmix64's finaliser).
    std::uint64_t x = reinterpret_cast<std::uintptr_t>(k.sym) * 0x9e3779b97f4a7c15ULL ^
                      reinterpret_cast<std::uintptr_t>(k.ctx);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
};

struct Shard {
  std::shared_mutex mu;
  std::unordered_map<SymbolKey, value::TypedValue, SymbolKeyHash> values;
};

constexpr std::size_t kShards = 64;

// Each shard on a cache line of its own, so that locking one does not slow its neighbours.
struct alignas(64) PaddedShard {
  Shard shard;
};

Shard& ShardFor(const SymbolKey& key) {
  static PaddedShard shards[kShards];
  return shards[SymbolKeyHash()(key) % kShards].shard;
}

}  // namespace

void AnonSymbolSetValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx,
                        value::TypedValue v) {
  if (ctx == nullptr) Misuse("can't setValue for a nil EvalContext");
  const SymbolKey key{&sym, ctx};
  Shard& s = ShardFor(key);
  std::unique_lock lock(s.mu);
  s.values.insert_or_assign(key, std::move(v));
}

void AnonSymbolClearValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx) {
  if (ctx == nullptr) Misuse("can't clearValue for a nil EvalContext");
  const SymbolKey key{&sym, ctx};
  Shard& s = ShardFor(key);
  value::TypedValue old;  // released after the lock is dropped
  {
    std::unique_lock lock(s.mu);
    auto it = s.values.find(key);
    if (it == s.values.end()) return;
    old = std::move(it->second);
    s.values.erase(it);
  }
}

value::TypedValue AnonSymbolValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx) {
  if (ctx == nullptr) return value::DynamicVal();
  const SymbolKey key{&sym, ctx};
  Shard& s = ShardFor(key);
  std::shared_lock lock(s.mu);
  auto it = s.values.find(key);
  if (it == s.values.end()) return value::DynamicVal();
  return it->second;
}

AnonSymbolBinding::~AnonSymbolBinding() {
  if (set_) AnonSymbolClearValue(sym_, ctx_);
}

void AnonSymbolBinding::Set(value::TypedValue v) {
  AnonSymbolSetValue(sym_, ctx_, std::move(v));
  set_ = true;
}

}  // namespace ovpolicy::vyr::vyrsyntax
