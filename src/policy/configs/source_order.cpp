/*
 * Copies the attribute pointers and sorts them by start byte; the stable sort leaves equal offsets
 * in the container's order, and the attributes stay shared with the body.
 */
#include "policy/configs/source_order.h"

#include <algorithm>

namespace ovpolicy::policy::configs {

std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs) {
  std::vector<std::shared_ptr<const vyr::Attribute>> out;
  out.reserve(attrs.size());
  for (const auto& [name, attr] : attrs) out.push_back(attr);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->Range.Start.Byte < b->Range.Start.Byte;
  });
  return out;
}

}  // namespace ovpolicy::policy::configs
