// The steps `validate` and `test` share once the policies are loaded: the declared providers'
// schemas resolved, the check that every policy has one, and validation against them.
#pragma once

// Thread-safety: stateless; resolution runs its own tasks and joins them before returning.

#include <functional>
#include <memory>
#include <string_view>

#include "meta/streams/streams.h"
#include "policy/engine.h"
#include "trace/context.h"
#include "validate/acquire.h"
#include "validate/requirements.h"
#include "validate/resolved_schemas.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// Resolves the schemas of the providers the policy sets require, giving `progress` their count.
using ResolveSchemasFunc = std::function<ResolveResult(const trace::Context&, const PolicySets&,
                                                       const std::function<void(int)>&)>;

/// The step at which the check against the providers' schemas stopped.
enum class SchemaCheckFailure {
  None,          // every step passed
  Declarations,  // the required_providers declarations are invalid or conflict
  Schemas,       // the providers' schemas could not be had
  Undeclared,    // some policy has no provider schema
  Invalid,       // the policies failed validation against the schemas
};

/// Where `CheckAgainstSchemas` stopped, the resolved schemas (null when none) and the
/// diagnostics of the steps it ran, in the order they ran.
struct SchemaCheck {
  SchemaCheckFailure Failed = SchemaCheckFailure::None;
  std::shared_ptr<const ResolvedSchemas> Resolved;
  vyr::Diagnostics Diags;
};

/// Resolves the schemas through `resolve` (its progress is the "Acquiring schemas..." line on
/// `s`), checks that they cover every policy, then validates `sets` for `stage`; stops at the
/// first step that fails.
SchemaCheck CheckAgainstSchemas(const trace::Context& ctx, const PolicySets& sets,
                                const policy::Engine& engine, std::string_view stage,
                                const ResolveSchemasFunc& resolve, const meta::streams::Streams& s);

}  // namespace ovpolicy::validate
