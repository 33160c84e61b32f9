// The schema checks of the validate command: the findings for one resource type, provider
// label or module source.
#pragma once

// Thread-safety: every finder only reads the engine and the schema set, so any number may run
// at once on the same ones.

#include <cstddef>
#include <string_view>
#include <vector>

#include "policy/engine.h"
#include "policy/schemavalidate/schema_set.h"
#include "policy/schemavalidate/trial_slices.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// The options of a trial evaluation: every filter and every condition run, with nothing handed
/// in, and only the details' findings kept.
EvaluateOpts TrialOpts();

/// The attributed, de-duplicated error findings of the resource policies for resource type
/// `type`: the sweep against the owning provider's schema, then a trial evaluation with unknown
/// values. `set` may be null (schema-set construction failed): one "Invalid schema set" finding.
vyr::Diagnostics FindResourceType(const trace::Context& ctx, const Engine& engine,
                                  const SchemaSet* set, std::string_view type);

/// `FindResourceType` for each of `sets` in order (null entries give "Invalid schema set").
/// With `reuse`, the findings of an earlier set serve a later one, as the same list, when both
/// give the type the same owner type in every part that the policies for `type` read, and answer
/// every host lookup of the earlier trial evaluation alike: such sets would give equal findings.
/// An earlier trial evaluation that sent an HTTP request serves no later set.
/// Callers pass `reuse` false when evaluations have effects of their own (plugins to start).
/// Each trial evaluation is cut as `cut` says into slices of its policies
/// (`SlicedTrialFindings`) when `SlicesAgree`; callers leave it whole when evaluations have
/// effects of their own.
std::vector<vyr::Diagnostics> FindResourceTypeAcross(const trace::Context& ctx,
                                                     const Engine& engine,
                                                     const std::vector<const SchemaSet*>& sets,
                                                     std::string_view type, bool reuse,
                                                     TrialCut cut = {});

/// The same for the provider policies of provider label `label`, against the owner's
/// configuration type.
vyr::Diagnostics FindProviderLabel(const trace::Context& ctx, const Engine& engine,
                                   const SchemaSet* set, std::string_view label);

/// The attributed error findings of a trial evaluation of the module policies for `source`,
/// without schema, sweep or callbacks.
vyr::Diagnostics FindModuleSource(const trace::Context& ctx, const Engine& engine,
                                  std::string_view source);

}  // namespace ovpolicy::policy::schemavalidate
