#include "policy/runtime/expression_refs.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "errors/fatal.h"
#include "policy/lang/constant_expression.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/traversal_view.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::runtime {

namespace {

// `expr` as an expression of a native tree, or null. Whether it is one depends only on its
// dynamic type, so each thread keeps the answer for the few dozen expression classes it meets
// instead of searching the class hierarchy for every expression. Thread-safety: the kept
// answers are the calling thread's own.
const vyr::vyrsyntax::Expression* AsNative(const vyr::Expression& expr) {
  struct Seen {
    const std::type_info* Type;
    bool Native;
  };
  constexpr std::size_t kKept = 32;
  thread_local std::array<Seen, kKept> seen{};
  thread_local std::size_t count = 0;
  const std::type_info* type = &typeid(expr);
  for (std::size_t i = 0; i < count; ++i) {
    if (seen[i].Type != type) continue;
    return seen[i].Native ? static_cast<const vyr::vyrsyntax::Expression*>(&expr) : nullptr;
  }
  const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(&expr);
  if (count < kKept) seen[count++] = Seen{type, native != nullptr};
  return native;
}

}  // namespace

ExpressionRefs::ExpressionRefs(vyr::ExpressionPtr expr) : expr_(std::move(expr)) {
  // Gathered in a list the thread reuses, then kept in an array of their number.
  thread_local std::vector<vyr::vyrsyntax::TraversalView> found;
  found.clear();
  if (const vyr::vyrsyntax::Expression* native = AsNative(*expr_)) {
    // The tree lives as long as the expression held here, and with it its traversal nodes.
    vyr::vyrsyntax::VariablesInTree(*native, found);
  } else {
    auto owned = std::make_unique<const std::vector<vyr::Traversal>>(expr_->Variables());
    for (const vyr::Traversal& t : *owned) found.emplace_back(t);
    if (!owned->empty()) owned_ = std::move(owned);
  }
  // An expression's variables are fewer than the bytes of its source, which never reach 4 GiB.
  if (found.size() > UINT32_MAX) errors::Fatal("too many variables in one expression");
  count_ = static_cast<std::uint32_t>(found.size());
  if (count_ > 0) {
    parsed_ = std::allocator<ParsedVariable>().allocate(count_);
    std::uninitialized_default_construct_n(parsed_, count_);
  }
  for (std::size_t i = 0; i < count_; ++i) parsed_[i].Parse(found[i]);
  constant_ = count_ == 0 && lang::IsConstantExpression(*expr_);
}

ExpressionRefs::~ExpressionRefs() {
  if (parsed_ != nullptr) {
    std::destroy_n(parsed_, count_);
    std::allocator<ParsedVariable>().deallocate(parsed_, count_);
  }
  delete constantValue_.load(std::memory_order_acquire);
}

const value::TypedValue* ExpressionRefs::ConstantValue() const {
  return constantValue_.load(std::memory_order_acquire);
}

void ExpressionRefs::KeepConstantValue(value::TypedValue v) const {
  if (!constant_ || constantValue_.load(std::memory_order_acquire) != nullptr) return;
  auto kept = std::make_unique<const value::TypedValue>(std::move(v));
  const value::TypedValue* none = nullptr;
  // The first keeper publishes its value; a later one (or one that lost the race) drops its own.
  if (constantValue_.compare_exchange_strong(none, kept.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
    static_cast<void>(kept.release());
  }
}

addrs::ReferencesResult ExpressionRefs::References(bool (*filter)(const addrs::Reference&)) const {
  addrs::ReferencesResult out;
  for (const ParsedVariable& v : Parsed()) {
    if (!v.Diags().empty()) out.Diags.Extend(v.Diags().Clone());
    if (!v.IsReference()) continue;
    addrs::Reference ref = v.Reference();
    if (filter != nullptr && !filter(ref)) continue;
    out.References.push_back(std::move(ref));
  }
  return out;
}

ExpressionRefsPtr RefsOf(const vyr::ExpressionPtr& expr) {
  return expr ? std::make_shared<const ExpressionRefs>(expr) : nullptr;
}

}  // namespace ovpolicy::policy::runtime
