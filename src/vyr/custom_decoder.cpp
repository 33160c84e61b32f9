/*
 * Finds the argument decoder a capsule type carries, and compares expressions through one
 * process-wide table of comparers guarded by a mutex. Comparers are tried in registration order,
 * and the first that gives an answer decides.
 */
#include "vyr/custom_decoder.h"

#include <typeinfo>
#include <vector>

#include "sync/mutex.h"

namespace ovpolicy::vyr {
namespace {

// The key's identity is this object's address.
const char kDecoderKey = 0;

struct Comparers {
  sync::Mutex mu;
  std::vector<ExpressionEqualityFunc> fns OV_GUARDED_BY(mu);
};

Comparers& ComparerTable() {
  static Comparers c;
  return c;
}

}  // namespace

const void* CustomDecoderKey() { return &kDecoderKey; }

std::optional<CustomExpressionDecoderFunc> CustomExpressionDecoderForType(
    const value::ValueType& t) {
  const value::CapsuleType* c = t.CapsuleTypeOf();
  if (c == nullptr) return std::nullopt;
  // The pointer comes back untyped, so the key alone vouches that it points to a
  // CustomExpressionDecoderFunc.
  const void* data = c->ExtensionData(CustomDecoderKey());
  if (data == nullptr) return std::nullopt;
  return *static_cast<const CustomExpressionDecoderFunc*>(data);
}

void RegisterExpressionEquality(ExpressionEqualityFunc fn) {
  Comparers& table = ComparerTable();
  sync::MutexLock lock(table.mu);
  table.fns.push_back(std::move(fn));
}

bool ExpressionsEqual(const vyr::Expression& a, const vyr::Expression& b) {
  if (&a == &b) return true;
  if (typeid(a) != typeid(b)) return false;
  Comparers& table = ComparerTable();
  std::vector<ExpressionEqualityFunc> fns;
  {
    sync::MutexLock lock(table.mu);
    // Copied so that comparers run without the lock; one that calls ExpressionsEqual on child
    // expressions would otherwise ask for `mu` while this thread holds it.
    fns = table.fns;
  }
  for (const auto& fn : fns) {
    if (std::optional<bool> r = fn(a, b)) return *r;
  }
  return false;
}

}  // namespace ovpolicy::vyr
