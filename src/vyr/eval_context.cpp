#include "vyr/eval_context.h"

#include <utility>

#include "unicode/nfc.h"

namespace ovpolicy::vyr {

std::shared_ptr<EvalContext> EvalContext::New() {
  return std::make_shared<EvalContext>(Private{}, nullptr, std::nullopt, std::nullopt);
}

std::shared_ptr<EvalContext> EvalContext::New(std::optional<VariableMap> variables,
                                              std::optional<FunctionMap> functions) {
  return std::make_shared<EvalContext>(Private{}, nullptr, std::move(variables),
                                       std::move(functions));
}

EvalContext::EvalContext(Private, std::shared_ptr<const EvalContext> parent,
                         std::optional<VariableMap> variables,
                         std::optional<FunctionMap> functions)
    : Variables(std::move(variables)),
      Functions(std::move(functions)),
      parent_(std::move(parent)) {}

EvalContext::~EvalContext() {
  // Destroying a long chain through nested destructors could exhaust the stack. While this
  // context holds the last reference to its parent, detach the grandparent first, so each
  // context dies with no parent left to release.
  std::shared_ptr<const EvalContext> next = std::move(parent_);
  while (next && next.use_count() == 1) {
    // Every context is created non-const by `New` or `NewChild`, so it may be changed here.
    std::shared_ptr<const EvalContext> up = std::move(const_cast<EvalContext&>(*next).parent_);
    next = std::move(up);
  }
}

std::shared_ptr<EvalContext> EvalContext::NewChild() const {
  return std::make_shared<EvalContext>(Private{}, shared_from_this(), std::nullopt, std::nullopt);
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

const value::TypedValue* EvalContext::LookupVariable(std::string_view name) const {
  std::string normal;
  bool hasNormal = false;
  if (unicode::MayNeedNfc(name)) {
    normal = unicode::Nfc(name);
    hasNormal = normal != name;
  }
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Variables) continue;
    auto it = c->Variables->find(name);
    if (it == c->Variables->end() && hasNormal) it = c->Variables->find(normal);
    if (it != c->Variables->end()) return &it->second;
  }
  return nullptr;
}

EvalContext::FunctionPtr EvalContext::LookupFunction(std::string_view name) const {
  for (const EvalContext* c = this; c != nullptr; c = c->parent_.get()) {
    if (!c->Functions) continue;
    auto it = c->Functions->find(name);
    if (it != c->Functions->end()) return it->second;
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
