/*
 * Builds the diagnostics a test case reports around those of the policy evaluation. Each public
 * function picks a severity, a fixed text, an attribute and a fallback range, and hands them to
 * `wrap`, which creates the outer diagnostic. The inner diagnostic is not changed: it is read for
 * the subject and then shared as the extra. All but the deferred wrapper pass on the inner
 * severity.
 */
#include "test/wrappers.h"

#include <string>

#include "policy/diagnostics/attribute_range.h"

namespace ovpolicy::test {
namespace {

// A new diagnostic carrying `diag` as its extra, its subject taken from the part of `attr`
// that `diag` is about.
vyr::DiagnosticPtr wrap(const vyr::DiagnosticPtr& diag, vyr::DiagnosticSeverity severity,
                        std::string summary, std::string detail, const vyr::Attribute* attr,
                        const vyr::Range& fallback) {
  auto out = vyr::MakeDiagnostic(severity, std::move(summary), std::move(detail));
  // The fallback serves as the subject when there is no attribute to point into, so callers may
  // pass a null `attr`.
  out->Subject = policy::diagnostics::AttributeRangeFromDiagnostic(*diag, attr, nullptr, fallback);
  // Shares ownership, so the inner diagnostic lives at least as long as the outer one and readers
  // can get back to the very same object.
  out->Extra = diag;
  return out;
}

}  // namespace

vyr::DiagnosticPtr WrapDeferredDiagnostic(const vyr::DiagnosticPtr& diag,
                                          const vyr::Attribute* attr, std::string_view kind,
                                          const vyr::Range& fallback) {
  // The severity is fixed: even a warning inside becomes an error. `kind` only fills in the text,
  // so "provider" gives "A policy references provider attributes".
  return wrap(diag, vyr::DiagError, "Policy evaluation deferred",
              "A policy references " + std::string(kind) +
                  " attributes that this test case does not provide. Add the referenced "
                  "attributes to this test case's attrs block.",
              attr, fallback);
}

vyr::DiagnosticPtr WrapDenyDiagnostic(const vyr::DiagnosticPtr& diag,
                                      const configs::Resource& res) {
  return wrap(diag, diag->Severity, "Resource evaluation failed",
              "One of the policy conditions required by this resource failed evaluation.",
              res.Attrs.get(), res.NameLabelRange);
}

vyr::DiagnosticPtr WrapFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                         const configs::Resource& res, const vyr::Attribute* attr) {
  // The attribute comes from the caller instead of `res.Attrs`; with null the subject is the
  // resource's name label.
  return wrap(diag, diag->Severity, "Expected failure occurred",
              "This resource caused an error during policy evaluation.", attr, res.NameLabelRange);
}

vyr::DiagnosticPtr WrapProviderDenyDiagnostic(const vyr::DiagnosticPtr& diag,
                                              const configs::Provider& provider) {
  // Without `attrs`, a provider case is marked at its type label, not at a name label as resources
  // are.
  return wrap(diag, diag->Severity, "Provider evaluation failed",
              "One of the policy conditions required by this provider failed evaluation.",
              provider.Attrs.get(), provider.TypeLabelRange);
}

vyr::DiagnosticPtr WrapProviderFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                                 const configs::Provider& provider) {
  return wrap(diag, diag->Severity, "Expected failure occurred",
              "This provider caused an error during policy evaluation.", provider.Attrs.get(),
              provider.TypeLabelRange);
}

vyr::DiagnosticPtr WrapModuleDenyDiagnostic(const vyr::DiagnosticPtr& diag,
                                            const configs::Module& module) {
  // A module block falls back to its source label, such as `"./mod"` in `module "./mod" "one" {}`.
  return wrap(diag, diag->Severity, "Module evaluation failed",
              "One of the policy conditions required by this module failed evaluation.",
              module.Attrs.get(), module.SourceLabelRange);
}

vyr::DiagnosticPtr WrapModuleFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                               const configs::Module& module) {
  return wrap(diag, diag->Severity, "Expected failure occurred",
              "This module caused an error during policy evaluation.", module.Attrs.get(),
              module.SourceLabelRange);
}

}  // namespace ovpolicy::test
