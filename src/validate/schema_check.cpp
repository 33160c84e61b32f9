/*
 * Takes loaded policy sets to a verdict in three steps: resolve the schemas, check that the
 * policies are covered, validate. Diagnostics gather in one result, and the first failing step
 * sets the failure kind and returns, so validation does not run on schemas that failed to resolve.
 */
#include "validate/schema_check.h"

#include "validate/declared.h"
#include "validate/validator.h"

namespace ovpolicy::validate {

SchemaCheck CheckAgainstSchemas(const trace::Context& ctx, const PolicySets& sets,
                                const policy::Engine& engine, std::string_view stage,
                                const ResolveSchemasFunc& resolve,
                                const meta::streams::Streams& s) {
  SchemaCheck out;
  ResolveResult resolved = resolve(ctx, sets, [&s](int n) {
    (void)s.PrintOutputf("Acquiring schemas for %d provider(s) declared in required_providers...",
                         n);
  });
  out.Diags.Extend(resolved.Diags);
  // Moved out before the error check, so a failed result still carries whatever was resolved.
  out.Resolved = std::move(resolved.Resolved);
  if (resolved.Diags.HasErrors()) {
    out.Failed = resolved.InvalidDeclarations ? SchemaCheckFailure::Declarations
                                              : SchemaCheckFailure::Schemas;
    return out;
  }
  const vyr::Diagnostics undeclared = ProvidersDeclared(sets, out.Resolved.get());
  if (undeclared.HasErrors()) {
    out.Diags.Extend(undeclared);
    out.Failed = SchemaCheckFailure::Undeclared;
    return out;
  }
  ValidateResult validated = ValidateContext(ctx, sets, engine, stage, out.Resolved.get());
  out.Diags.Extend(validated.Diags);
  // Validation's warnings were added above in either case; only `Ok` decides failure.
  if (!validated.Ok) out.Failed = SchemaCheckFailure::Invalid;
  return out;
}

}  // namespace ovpolicy::validate
