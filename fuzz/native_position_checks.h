// Checks of the position queries of a parsed native file.
#pragma once

#include <cstdint>

#include "source_text.h"
#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::fuzz {

/// Asks every position query of the file rooted at `root` (with navigation `nav`) about
/// `offset` and checks the answers against each other and the tree: the blocks around it run
/// from the outermost to the innermost, each a block of the one before; the attribute and the
/// expression there hold the offset and belong to the innermost block (or the root); the
/// context names the outermost block.
void ExpectPositionQueries(const vyr::vyrsyntax::Body& root, const vyr::vyrsyntax::Navigation& nav,
                           std::int64_t offset, const SourceText& text);

}  // namespace ovpolicy::fuzz
