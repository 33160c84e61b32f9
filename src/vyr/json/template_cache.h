// The native template a JSON string stands for, parsed once per tree node.
#pragma once

// Thread-safety: set once, lock-free; safe from any thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "value/typed_value.h"
#include "vyr/pos.h"
#include "vyr/range.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::json {

/// The position just past the opening quote of the string token at `tokenRange`, where the
/// string's text begins.
vyr::Pos StringTextStart(const vyr::Range& tokenRange);

/// A string's text parsed as a native template.
struct ParsedTemplate {
  /// The parse; no expression (and no diagnostics) for plain text, which is not parsed.
  vyrsyntax::ExpressionResult Parse;
  /// The template's value when it is literal text only (no interpolation or directive), so
  /// that evaluating it in any context gives this value and no diagnostics.
  std::optional<value::TypedValue> Constant;
};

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
  const ParsedTemplate& Get(std::string_view text, const vyr::Range& tokenRange,
                            std::unique_ptr<ParsedTemplate>& spare) const;

 private:
  mutable std::atomic<const ParsedTemplate*> parsed_{nullptr};
};

}  // namespace ovpolicy::vyr::json
