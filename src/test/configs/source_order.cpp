#include "test/configs/source_order.h"

#include <algorithm>

namespace ovpolicy::test::configs {

std::vector<std::shared_ptr<const vyr::Attribute>> InSourceOrder(const vyr::Attributes& attrs) {
  std::vector<std::shared_ptr<const vyr::Attribute>> out;
  out.reserve(attrs.size());
  for (const auto& [_, a] : attrs) out.push_back(a);
  // The map already holds them in name order, so a stable sort by start keeps that as the tie.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->Range.Start.Byte < b->Range.Start.Byte;
  });
  return out;
}

}  // namespace ovpolicy::test::configs
