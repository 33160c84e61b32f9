// Checks of a body of either syntax read through a schema.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <vector>

#include "source_text.h"
#include "vyr/body.h"

namespace ovpolicy::fuzz {

/// Reads `body` with `schema` through `Content` and `PartialContent` and checks what they
/// select: only what the schema names, blocks with the labels their entry asks for, the same
/// items from both calls, and a rest that hides every name taken (its attributes are those of
/// the body the schema did not take, and it gives the same schema nothing more). Every range
/// reported lies in `text`. Returns what `Content` selected.
vyr::BodyContent ExpectContent(const vyr::Body& body, const vyr::BodySchema& schema,
                               const SourceText& text);

}  // namespace ovpolicy::fuzz
