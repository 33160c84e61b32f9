// The source range of the part of an attribute that a diagnostic is about.
#pragma once

#include "value/path.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/range.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::diagnostics {

/// With no attribute, `fallback`; when the diagnostic carries no `Attribute` extra, the
/// attribute's whole range; otherwise `AttributeRangeFromPath` with the extra's path. `ctx`
/// (may be null) evaluates the keys of object expressions on the way.
vyr::Range AttributeRangeFromDiagnostic(const vyr::Diagnostic& diag, const vyr::Attribute* attr,
                                        const vyr::EvalContext* ctx, const vyr::Range& fallback);

/// The range of the deepest expression inside the attribute's expression that `path` leads
/// to: attribute-name and string index steps look up the key of a static object expression,
/// number index steps an element of a static list; the walk stops at the first step it cannot
/// follow. With no attribute, `fallback`. Never fails.
vyr::Range AttributeRangeFromPath(const value::ValuePath& path, const vyr::Attribute* attr,
                                  const vyr::EvalContext* ctx, const vyr::Range& fallback);

}  // namespace ovpolicy::policy::diagnostics
