/*
 * Splits a parser's share out of a configuration body and puts attributes into source order.
 */
#include "policy/configs/body_parts.h"

#include <algorithm>

namespace ovpolicy::policy::configs {

std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs) {
  std::vector<std::shared_ptr<const vyr::Attribute>> out;
  out.reserve(attrs.size());
  for (const auto& [name, attr] : attrs) out.push_back(attr);
  // Stability keeps attributes with equal offsets in the map's iteration order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->Range.Start.Byte < b->Range.Start.Byte;
  });
  return out;
}

vyr::Blocks TakeBlocks(const vyr::BodyPtr& body, const vyr::BodySchema& schema, ParseResult& out) {
  auto partial = body->PartialContent(schema);
  // Without a remainder the whole body is passed on, and diagnostics are kept even when no content
  // comes back.
  out.Remain = partial.Remain != nullptr ? partial.Remain : body;
  out.Diags.Extend(partial.Diags);
  if (!partial.Content) return {};
  return partial.Content->Blocks;
}

}  // namespace ovpolicy::policy::configs
