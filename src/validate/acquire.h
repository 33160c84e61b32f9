// Schema resolution: the declared providers merged, their schemas acquired concurrently and
// resolved into one owner per name.
#pragma once

// Thread-safety: acquisition tasks share only the acquirer, which may be used from several
// threads at once; each task writes its own result slot.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "internal/providerschema/acquirer.h"
#include "trace/context.h"
#include "validate/requirements.h"
#include "validate/resolved_schemas.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// The most providers acquired at the same time.
inline constexpr std::size_t kAcquireLimit = 4;

/// Resolved schemas (null when none) and the diagnostics of resolving them.
struct ResolveResult {
  std::shared_ptr<const ResolvedSchemas> Resolved;
  vyr::Diagnostics Diags;
  /// Set with the errors of required_providers declarations that are invalid or conflict;
  /// nothing was acquired then.
  bool InvalidDeclarations = false;
};

/// Gets the schemas of one provider source under a constraint, in ascending version order.
using SchemasFunc =
    std::function<errors::Result<std::vector<internal::providerschema::VersionedSchema>>(
        const trace::Context&, std::string_view source, std::string_view constraint)>;

/// Merges the policy sets' providers, warns about loose constraints, loads the CLI
/// configuration, reports the provider count to `progress` (may be empty) and acquires.
ResolveResult ResolveProviderSchemas(const trace::Context& ctx, const PolicySets& sets,
                                     const std::function<void(int)>& progress);

/// Acquires the schemas of `providers` through `acquirer`, at most 4 at once.
ResolveResult AcquireSchemas(const trace::Context& ctx,
                             const internal::providerschema::Acquirer& acquirer,
                             const std::vector<MergedProvider>& providers);

/// `AcquireSchemas` with `schemas` in place of an acquirer.
ResolveResult AcquireWith(const trace::Context& ctx, const SchemasFunc& schemas,
                          const std::vector<MergedProvider>& providers);

/// The diagnostic of a provider whose acquisition failed with `err`.
vyr::DiagnosticPtr AcquireErrorDiag(const errors::Error& err, const MergedProvider& p);

/// Whether `err`'s text shows a refused registry login ("Unauthorized" or "Forbidden").
bool NeedsAuth(const errors::Error* err);

}  // namespace ovpolicy::validate
