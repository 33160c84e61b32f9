// The native template a JSON string stands for, parsed once per tree node.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "vyr/pos.h"
#include "vyr/range.h"

namespace ovpolicy::vyr::vyrsyntax {
struct ExpressionResult;
}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::vyr::json {

/// The position just past the opening quote of the string token at `tokenRange`, where the
/// string's text begins.
vyr::Pos StringTextStart(const vyr::Range& tokenRange);

/// The parse of a string's text as a native template, made on first use and kept for every
/// later use, from any thread. Held by the node beside its text; a copy starts empty.
class TemplateCache {
 public:
  TemplateCache() = default;
  /// An empty cache (the copied node may be changed before it is shared).
  TemplateCache(const TemplateCache&) noexcept {}
  /// Empties this cache.
  TemplateCache& operator=(const TemplateCache&) noexcept;
  ~TemplateCache();

  /// `text`, the string whose token (quotes included) is `tokenRange`, parsed as a native
  /// template from just past the opening quote: exactly what parsing it now would give. The
  /// first call parses and keeps the result, unless the calling thread's stack cut the parse
  /// short; then the result is `spare`'s, kept for this caller only.
  const vyrsyntax::ExpressionResult& Get(const std::string& text, const vyr::Range& tokenRange,
                                         std::unique_ptr<vyrsyntax::ExpressionResult>& spare) const;

 private:
  mutable std::atomic<const vyrsyntax::ExpressionResult*> parsed_{nullptr};
};

}  // namespace ovpolicy::vyr::json
