// Checks of the position queries of a parsed native file.
#pragma once

// Thread-safety: stateless functions; safe from any thread.

#include <cstdint>

#include "source_text.h"
#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::fuzz {

/// Asks every position query of the file rooted at `root` (with navigation `nav`) about
/// `offset` and checks the answers against each other and the tree: the blocks around it run
/// from the outermost to the innermost, each a block of the one before; the attribute and the
/// expression there hold the offset and belong to the innermost block (or the root); the
/// context names the outermost block. With `clean` (a file parsed without errors) the expression
/// also lies in its attribute, which a recovered attribute need not hold.
void ExpectPositionQueries(const vyr::vyrsyntax::Body& root, const vyr::vyrsyntax::Navigation& nav,
                           std::int64_t offset, bool clean, const SourceText& text);

}  // namespace ovpolicy::fuzz
