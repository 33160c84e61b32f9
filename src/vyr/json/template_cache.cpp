#include "vyr/json/template_cache.h"

#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::json {

vyr::Pos StringTextStart(const vyr::Range& tokenRange) {
  return vyr::Pos{tokenRange.Start.Line, tokenRange.Start.Column + 1, tokenRange.Start.Byte + 1};
}

TemplateCache& TemplateCache::operator=(const TemplateCache&) noexcept {
  delete parsed_.exchange(nullptr, std::memory_order_acq_rel);
  return *this;
}

TemplateCache::~TemplateCache() { delete parsed_.load(std::memory_order_acquire); }

const vyrsyntax::ExpressionResult& TemplateCache::Get(
    const std::string& text, const vyr::Range& tokenRange,
    std::unique_ptr<vyrsyntax::ExpressionResult>& spare) const {
  if (const vyrsyntax::ExpressionResult* kept = parsed_.load(std::memory_order_acquire)) {
    return *kept;
  }
  const std::uint64_t refusals = vyr::StackRefusals();
  spare = std::make_unique<vyrsyntax::ExpressionResult>(
      vyrsyntax::ParseTemplate(text, tokenRange.Filename, StringTextStart(tokenRange)));
  // A parse cut short by this thread's stack could succeed on another thread: not kept.
  if (vyr::StackRefusals() != refusals) return *spare;
  const vyrsyntax::ExpressionResult* expected = nullptr;
  if (parsed_.compare_exchange_strong(expected, spare.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return *spare.release();
  }
  // Another thread kept its parse first; it is the same.
  spare.reset();
  return *expected;
}

}  // namespace ovpolicy::vyr::json
