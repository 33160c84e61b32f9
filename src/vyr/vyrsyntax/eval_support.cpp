#include "vyr/vyrsyntax/eval_support.h"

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

}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::vyr::vyrsyntax {
namespace {

[[noreturn]] void Misuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// The current elements of all placeholders, keyed by (placeholder, context) identity. The
// table is split into shards by placeholder so that unrelated splats rarely share a lock; each
// shard has one reader/writer lock and no other lock is taken while it is held.
struct SymbolKey {
  const AnonSymbolExpr* sym;
  const vyr::EvalContext* ctx;
  bool operator==(const SymbolKey&) const = default;
};

struct SymbolKeyHash {
  std::size_t operator()(const SymbolKey& k) const {
    std::size_t a = std::hash<const void*>()(k.sym);
    std::size_t b = std::hash<const void*>()(k.ctx);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

struct Shard {
  std::shared_mutex mu;
  std::unordered_map<SymbolKey, value::TypedValue, SymbolKeyHash> values;
};

constexpr std::size_t kShards = 32;

Shard& ShardFor(const AnonSymbolExpr* sym) {
  static Shard shards[kShards];
  std::size_t h = std::hash<const void*>()(sym);
  return shards[(h >> 4) % kShards];
}

}  // namespace

void AnonSymbolSetValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx,
                        value::TypedValue v) {
  if (ctx == nullptr) Misuse("can't setValue for a nil EvalContext");
  Shard& s = ShardFor(&sym);
  std::unique_lock lock(s.mu);
  s.values.insert_or_assign(SymbolKey{&sym, ctx}, std::move(v));
}

void AnonSymbolClearValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx) {
  if (ctx == nullptr) Misuse("can't clearValue for a nil EvalContext");
  Shard& s = ShardFor(&sym);
  value::TypedValue old;  // released after the lock is dropped
  {
    std::unique_lock lock(s.mu);
    auto it = s.values.find(SymbolKey{&sym, ctx});
    if (it == s.values.end()) return;
    old = std::move(it->second);
    s.values.erase(it);
  }
}

value::TypedValue AnonSymbolValue(const AnonSymbolExpr& sym, const vyr::EvalContext* ctx) {
  if (ctx == nullptr) return value::DynamicVal();
  Shard& s = ShardFor(&sym);
  std::shared_lock lock(s.mu);
  auto it = s.values.find(SymbolKey{&sym, ctx});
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
