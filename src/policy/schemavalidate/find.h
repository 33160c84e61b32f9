// The schema checks of the validate command: the findings for one resource type, provider
// label or module source.
#pragma once

// Thread-safety: every finder only reads the engine and the schema set, so any number may run
// at once on the same ones.

#include <string_view>

#include "policy/engine.h"
#include "policy/schemavalidate/schema_set.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// The attributed, de-duplicated error findings of the resource policies for resource type
/// `type`: the sweep against the owning provider's schema, then a trial evaluation with unknown
/// values. `set` may be null (schema-set construction failed): one "Invalid schema set" finding.
vyr::Diagnostics FindResourceType(const trace::Context& ctx, const Engine& engine,
                                  const SchemaSet* set, std::string_view type);

/// The same for the provider policies of provider label `label`, against the owner's
/// configuration type.
vyr::Diagnostics FindProviderLabel(const trace::Context& ctx, const Engine& engine,
                                   const SchemaSet* set, std::string_view label);

/// The attributed error findings of a trial evaluation of the module policies for `source`,
/// without schema, sweep or callbacks.
vyr::Diagnostics FindModuleSource(const trace::Context& ctx, const Engine& engine,
                                  std::string_view source);

}  // namespace ovpolicy::policy::schemavalidate
