#include "vyr/eval_context.h"

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "unicode/nfc.h"
#include "value/text.h"
#include "vyr/release.h"

namespace ovpolicy::vyr {

std::shared_ptr<EvalContext> EvalContext::New() {
  return std::make_shared<EvalContext>(Private{}, nullptr, std::nullopt, std::nullopt);
}

std::shared_ptr<EvalContext> EvalContext::New(std::optional<VariableMap> variables,
                                              FunctionSlot functions) {
  return std::make_shared<EvalContext>(Private{}, nullptr, std::move(variables),
                                       std::move(functions));
}

EvalContext::EvalContext(Private, std::shared_ptr<const EvalContext> parent,
                         std::optional<VariableMap> variables, FunctionSlot functions)
    : Variables(std::move(variables)),
      Functions(std::move(functions)),
      parent_(std::move(parent)) {}

EvalContext::~EvalContext() {
  // A parent freed here would free its own parent from its destructor, and so on up a chain of
  // any length: queue it instead. Only the reference count decides which thread frees a
  // context, so children of one parent may die on several threads at once.
  if (parent_) ReleaseIteratively(std::move(parent_));
}

std::shared_ptr<EvalContext> EvalContext::NewChild() const {
  return std::make_shared<EvalContext>(Private{}, shared_from_this(), std::nullopt, std::nullopt);
}

std::shared_ptr<EvalContext> EvalContext::NewPlaceholderChild(const EvalContext* parent,
                                                              const Expression& placeholder,
                                                              value::TypedValue value) {
  auto child = std::make_shared<EvalContext>(
      Private{}, parent != nullptr ? parent->shared_from_this() : nullptr, std::nullopt,
      std::nullopt);
  child->placeholder_ = &placeholder;
  child->placeholderValue_ = std::move(value);
  return child;
}

std::shared_ptr<EvalContext> EvalContext::NewScope(const EvalContext* parent) {
  auto scope = std::make_shared<EvalContext>(
      Private{}, parent != nullptr ? parent->shared_from_this() : nullptr, std::nullopt,
      std::nullopt);
  scope->scope_ = true;
  return scope;
}

void EvalContext::BindPlaceholder(const Expression& placeholder, value::TypedValue value) {
  placeholder_ = &placeholder;
  placeholderValue_ = std::move(value);
  snapshot_.reset();
}

std::shared_ptr<const EvalContext> EvalContext::Share() const {
  if (!scope_) return shared_from_this();
  if (snapshot_) return snapshot_;
  // Copy the scopes from this one up to the first context that may be kept as it is, top-down,
  // without recursing (scopes nest as deep as the expressions that bind them).
  std::vector<const EvalContext*> pending;
  const EvalContext* c = this;
  for (; c != nullptr && c->scope_ && !c->snapshot_; c = c->parent_.get()) pending.push_back(c);
  std::shared_ptr<const EvalContext> above;
  if (c != nullptr) above = c->scope_ ? c->snapshot_ : c->shared_from_this();
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    const EvalContext& s = **it;
    auto copy =
        std::make_shared<EvalContext>(Private{}, std::move(above), s.Variables, s.Functions);
    copy->placeholder_ = s.placeholder_;
    copy->placeholderValue_ = s.placeholderValue_;
    s.snapshot_ = copy;
    above = std::move(copy);
  }
  return snapshot_;
}

const EvalContext* EvalContext::NearestWithVariables() const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->Variables) return c;
  }
  return nullptr;
}

const EvalContext* EvalContext::NearestWithFunctions() const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->Functions) return c;
  }
  return nullptr;
}

namespace {

// Whether two names are the same; lengths and first bytes settle most comparisons of the short
// names of a scope, and the bytes of a short name are compared in place, without a call.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a[0] != b[0]) return false;
  constexpr std::size_t kShort = 16;
  if (a.size() > kShort) return std::memcmp(a.data() + 1, b.data() + 1, a.size() - 1) == 0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The value of `name` (matched exactly) in `vars`, or null. The few names of a scope (a policy
// target's five roots among them) are compared one by one, which mostly ends at their lengths
// or first bytes.
const value::TypedValue* Find(const EvalContext::VariableMap& vars, std::string_view name) {
  constexpr std::size_t kScanned = 8;
  if (vars.size() <= kScanned) {
    for (const auto& [key, val] : vars) {
      if (SameName(key, name)) return &val;
    }
    return nullptr;
  }
  auto it = vars.find(name);
  return it != vars.end() ? &it->second : nullptr;
}

}  // namespace

const value::TypedValue* EvalContext::LookupVariable(std::string_view name) const {
  // A name that NFC leaves as it is, as almost every name, is looked up as given alone; the
  // check is made once a map lacks the name.
  bool checked = false;
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Variables) continue;
    if (const value::TypedValue* found = Find(*c->Variables, name)) return found;
    if (!checked) {
      checked = true;
      if (value::MayNeedNfcFast(name)) return LookupVariableOrNormal(name);
    }
  }
  return nullptr;
}

const value::TypedValue* EvalContext::LookupVariableOrNormal(std::string_view name) const {
  // The NFC form is worked out only once a map lacks the name as given.
  std::string normal;
  bool normalKnown = false;
  bool hasNormal = false;
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Variables) continue;
    const value::TypedValue* found = Find(*c->Variables, name);
    if (found == nullptr) {
      if (!normalKnown) {
        normalKnown = true;
        if (value::MayNeedNfcFast(name)) {
          normal = unicode::Nfc(name);
          hasNormal = normal != name;
        }
      }
      if (hasNormal) found = Find(*c->Variables, normal);
    }
    if (found != nullptr) return found;
  }
  return nullptr;
}

EvalContext::FunctionPtr EvalContext::LookupFunction(std::string_view name) const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Functions) continue;
    if (const FunctionPtr* fn = c->Functions.Find(name)) return *fn;
  }
  return nullptr;
}

const EvalContext::FunctionPtr* EvalContext::FindFunction(std::string_view name) const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Functions) continue;
    if (const FunctionPtr* fn = c->Functions.Find(name)) return fn;
  }
  return nullptr;
}

const value::TypedValue* EvalContext::LookupPlaceholder(const Expression& placeholder) const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->placeholder_ == &placeholder) return &c->placeholderValue_;
  }
  return nullptr;
}

std::vector<std::string> EvalContext::VariableCandidates() const {
  std::vector<std::string> names;
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Variables) continue;
    for (const auto& entry : *c->Variables) names.push_back(entry.first);
  }
  return names;
}

std::vector<std::string> EvalContext::FunctionCandidates() const {
  std::vector<std::string> names;
  const EvalContext* c = NearestWithFunctions();
  if (c == nullptr) return names;
  names.reserve(c->Functions->size());
  for (const auto& entry : *c->Functions) names.push_back(entry.first);
  return names;
}

}  // namespace ovpolicy::vyr
