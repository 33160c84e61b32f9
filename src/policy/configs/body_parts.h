// Taking one parser's part of a body: its blocks, and its attributes in source order.
#pragma once

#include <memory>
#include <vector>

#include "policy/configs/parser_types.h"
#include "vyr/body.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::configs {

/// The attributes of `attrs` in source order (by start offset; ties by name).
std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs);

/// Takes the blocks that `schema` names from `body`: the rest of the body goes to `out.Remain`
/// and the diagnostics to `out.Diags`. Returns the blocks taken, in source order.
vyr::Blocks TakeBlocks(const vyr::BodyPtr& body, const vyr::BodySchema& schema, ParseResult& out);

}  // namespace ovpolicy::policy::configs
