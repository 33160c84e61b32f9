#include "vyr/json/template_cache.h"

#include "value/value.h"
#include "vyr/stack_depth.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/template_nodes.h"

namespace ovpolicy::vyr::json {
namespace {

// Whether `text` is printable ASCII without an interpolation or directive opener: a template
// the parser reads as one literal of exactly that text, with no diagnostics.
bool IsPlainText(std::string_view text) {
  char prev = 0;
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
    if (c == '{' && (prev == '$' || prev == '%')) return false;
    prev = c;
  }
  return true;
}

// The value of a template of literal parts only; none for any other template.
std::optional<value::TypedValue> ConstantValue(const vyrsyntax::ExpressionResult& parsed) {
  if (!parsed.Diags.empty()) return std::nullopt;
  const auto* tmpl = dynamic_cast<const vyrsyntax::TemplateExpr*>(parsed.Expr.get());
  if (tmpl == nullptr) return std::nullopt;
  for (const auto& part : tmpl->Parts) {
    if (dynamic_cast<const vyrsyntax::LiteralValueExpr*>(part.Get()) == nullptr)
      return std::nullopt;
  }
  vyr::ValueResult v = tmpl->Value(nullptr);
  if (!v.Diags.empty()) return std::nullopt;
  return std::move(v.Value);
}

}  // namespace

vyr::Pos StringTextStart(const vyr::Range& tokenRange) {
  return vyr::Pos{tokenRange.Start.Line, tokenRange.Start.Column + 1, tokenRange.Start.Byte + 1};
}

TemplateCache& TemplateCache::operator=(const TemplateCache&) noexcept {
  delete parsed_.exchange(nullptr, std::memory_order_acq_rel);
  return *this;
}

TemplateCache::~TemplateCache() { delete parsed_.load(std::memory_order_acquire); }

const ParsedTemplate& TemplateCache::Get(std::string_view text, const vyr::Range& tokenRange,
                                         std::unique_ptr<ParsedTemplate>& spare) const {
  if (const ParsedTemplate* kept = parsed_.load(std::memory_order_acquire)) return *kept;
  const std::uint64_t refusals = vyr::StackRefusals();
  spare = std::make_unique<ParsedTemplate>();
  if (IsPlainText(text)) {
    spare->Constant = value::StringVal(text);  // what parsing and evaluating it gives
  } else {
    spare->Parse = vyrsyntax::ParseTemplate(text, tokenRange.Filename, StringTextStart(tokenRange));
    spare->Constant = ConstantValue(spare->Parse);
  }
  // A parse cut short by this thread's stack could succeed on another thread: not kept.
  if (vyr::StackRefusals() != refusals) return *spare;
  const ParsedTemplate* expected = nullptr;
  if (parsed_.compare_exchange_strong(expected, spare.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    return *spare.release();
  }
  // Another thread kept its parse first; it is the same.
  spare.reset();
  return *expected;
}

}  // namespace ovpolicy::vyr::json
