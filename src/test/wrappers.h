// Diagnostics of a test case that carry the evaluation's own diagnostic nested under them.
#pragma once

#include <string_view>

#include "test/configs/test_file.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/range.h"

namespace ovpolicy::test {

/// An error saying that the case's mocks lack attributes a policy needs; `kind` is "resource",
/// "provider" or "module", `attr` (may be null) the case's `attrs`.
vyr::DiagnosticPtr WrapDeferredDiagnostic(const vyr::DiagnosticPtr& diag,
                                          const vyr::Attribute* attr, std::string_view kind,
                                          const vyr::Range& fallback);
/// A failed condition of a resource case, pointing into its `attrs`.
vyr::DiagnosticPtr WrapDenyDiagnostic(const vyr::DiagnosticPtr& diag, const configs::Resource& res);
/// An error of a resource case; `attr` (may be null) is where its subject points.
vyr::DiagnosticPtr WrapFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                         const configs::Resource& res, const vyr::Attribute* attr);
/// A failed condition of a provider case.
vyr::DiagnosticPtr WrapProviderDenyDiagnostic(const vyr::DiagnosticPtr& diag,
                                              const configs::Provider& provider);
/// An error of a provider case.
vyr::DiagnosticPtr WrapProviderFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                                 const configs::Provider& provider);
/// A failed condition of a module case.
vyr::DiagnosticPtr WrapModuleDenyDiagnostic(const vyr::DiagnosticPtr& diag,
                                            const configs::Module& module);
/// An error of a module case.
vyr::DiagnosticPtr WrapModuleFailureDiagnostic(const vyr::DiagnosticPtr& diag,
                                               const configs::Module& module);

}  // namespace ovpolicy::test
