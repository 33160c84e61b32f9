/*
 * Finds the raw value of an input by asking a list of sources in turn until one answers. The
 * resolver sorts its sources once, on construction, so a lookup is a plain walk that stops at the
 * first non-null result. A null result means that the next source is asked.
 */
#include "policy/runtime/input_source.h"

#include <algorithm>
#include <cstdlib>

namespace ovpolicy::policy::runtime {
namespace {

InputPtr Lookup(const std::shared_ptr<const InputMap>& inputs, std::string_view name) {
  if (!inputs) return nullptr;
  auto it = inputs->find(name);
  return it == inputs->end() ? nullptr : it->second;
}

}  // namespace

InputPtr EnvironmentInputLoader::LoadInputForVariable(std::string_view name) const {
  std::string var = prefix_;
  var += name;
  // An input name holding NUL cannot name a variable.
  if (var.find('\0') != std::string::npos) return nullptr;
  const char* text = std::getenv(var.c_str());
  // Only an unset variable lets the search go on; one set to the empty text ends it.
  if (text == nullptr) return nullptr;
  return std::make_shared<const lang::StringInput>(text);
}

InputPtr PolicySetInputSource::LoadInput(std::string_view name) const {
  return Lookup(inputs_, name);
}

InputPtr GlobalInputSource::LoadInput(std::string_view name) const { return Lookup(inputs_, name); }

InputResolver::InputResolver(std::vector<InputSourcePtr> sources) : sources_(std::move(sources)) {
  // The sort is stable, so sources of equal priority are asked in the order they were passed.
  std::stable_sort(sources_.begin(), sources_.end(),
                   [](const InputSourcePtr& a, const InputSourcePtr& b) {
                     // Must stay a strict comparison: std::stable_sort requires that equal
                     // elements do not compare as ordered.
                     return a->Priority() > b->Priority();
                   });
}

InputPtr InputResolver::Resolve(std::string_view name) const {
  for (const InputSourcePtr& s : sources_) {
    if (InputPtr in = s->LoadInput(name)) return in;
  }
  return nullptr;
}

InputResolver NewStandardInputResolverWithGlobalInputs(
    std::shared_ptr<const InputMap> policySetInputs, std::shared_ptr<const InputMap> globalInputs) {
  // The constructor sorts by priority, so the order of this list does not decide who is asked
  // first.
  return InputResolver({std::make_shared<PolicySetInputSource>(std::move(policySetInputs)),
                        std::make_shared<GlobalInputSource>(std::move(globalInputs)),
                        std::make_shared<EnvVarInputSource>(EnvironmentInputLoader("")),
                        std::make_shared<DefaultValueInputSource>()});
}

}  // namespace ovpolicy::policy::runtime
