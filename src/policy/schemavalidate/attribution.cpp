#include "policy/schemavalidate/attribution.h"

namespace ovpolicy::policy::schemavalidate {

vyr::DiagnosticPtr Attributed(const vyr::DiagnosticPtr& diag, const runtime::PolicyTarget& target,
                              const std::string& resourceType) {
  // AddExtra writes the diagnostic itself, and a detail may still hold this one.
  vyr::DiagnosticPtr copy = vyr::Diagnostics{diag}.Clone()[0];
  diagnostics::AddExtra(*copy, std::make_shared<AttributionExtra>(target, resourceType));
  return copy;
}

}  // namespace ovpolicy::policy::schemavalidate
