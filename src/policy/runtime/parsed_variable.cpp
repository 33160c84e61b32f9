/*
 * Resolves a traversal once in Parse, keeping target and diagnostics, and builds the full
 * reference from target and traversal when Reference is called.
 */
#include "policy/runtime/parsed_variable.h"

#include <utility>

namespace ovpolicy::policy::runtime {

addrs::Reference ParsedVariable::Reference() const {
  return addrs::ReferenceTo(target_, traversal_);
}

void ParsedVariable::Parse(vyr::vyrsyntax::TraversalView t) {
  addrs::ParseTargetResult r = addrs::ParseReferenceTarget(t);
  traversal_ = t;
  target_ = std::move(r.Target);
  diags_ = std::move(r.Diags);
}

}  // namespace ovpolicy::policy::runtime
