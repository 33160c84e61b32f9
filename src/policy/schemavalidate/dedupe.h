// De-duplication keys of findings, and the filters that keep the first of each key.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <string>

#include "vyr/diagnostic.h"

namespace ovpolicy::policy::schemavalidate {

/// The summary, 0x1F, the detail, 0x1F and the subject range's text (nothing without a subject).
std::string DiagKey(const vyr::Diagnostic& diag);

/// The first `Attribution` on the chain as the concrete resource type, the target's label, its
/// kind text and its name, joined by 0x1F; empty without an `Attribution`.
std::string AttributionKey(const vyr::Diagnostic& diag);

/// The first diagnostic of each `DiagKey`, in order.
vyr::Diagnostics DedupeDiags(const vyr::Diagnostics& diags);

/// The first diagnostic of each `DiagKey` and `AttributionKey` together, in order.
vyr::Diagnostics DedupeAttributedDiags(const vyr::Diagnostics& diags);

}  // namespace ovpolicy::policy::schemavalidate
