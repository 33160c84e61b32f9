// Rows of objects that share one attribute-name list.

#include "value/object_rows.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "value/text.h"
#include "value/value_node.h"

namespace ovpolicy::value {

// Sorts positions rather than the names themselves, so that from_ can lead Build from each sorted
// name back to the caller's value. For {"b", "a", "b"} the order is 1, 0, 2, which leaves sorted_
// as {"a", "b"}, from_ as {1, 2} and repeated_ as 2.
ObjectRows::ObjectRows(std::span<const std::string> names) : given_(names.begin(), names.end()) {
  std::vector<std::string> nfc;
  nfc.reserve(names.size());
  for (const std::string& n : names) {
    nfc.push_back(MayNeedNfcFast(n) ? NormalizeText(n) : n);
  }
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return nfc[a] < nfc[b]; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && nfc[order[k]] == nfc[order[k - 1]]) {
      // The stable order puts the later of equal names last: its value wins.
      if (!repeated_) repeated_ = order[k];
      from_.back() = order[k];
      continue;
    }
    sorted_.push_back(nfc[order[k]]);
    from_.push_back(order[k]);
  }
}

Expected<TypedValue> ObjectRows::Build(std::vector<TypedValue> values) {
  if (values.size() != given_.size()) {
    throw MisuseError("ObjectRows::Build: " + std::to_string(values.size()) + " values for " +
                      std::to_string(given_.size()) + " names");
  }
  if (sorted_.empty()) return EmptyObjectVal();
  bool sameType = !type_.IsNil();
  int depth = 0, typeDepth = 0;
  for (std::size_t i = 0; i < from_.size(); ++i) {
    const TypedValue& v = values[from_[i]];
    depth = std::max(depth, static_cast<int>(v.Depth()));
    // An unknown value can be shallow while its type is deep, so both are measured.
    typeDepth = std::max(typeDepth, static_cast<int>(v.Type().Depth()));
    // Relies on the type listing its attributes in the order of sorted_, so that index i means the
    // same attribute in both.
    if (sameType && !(v.Type() == type_.Attributes()[i].Type)) sameType = false;
  }
  // Checked before the type is built, which refuses a type nested too deeply.
  if (depth + 1 > kMaxValueDepth || typeDepth + 1 > kMaxValueDepth) {
    return Error(std::string(kNestedTooDeeply));
  }
  if (!sameType) {
    std::vector<Attribute> attrs;
    attrs.reserve(sorted_.size());
    for (std::size_t i = 0; i < from_.size(); ++i) {
      attrs.push_back({sorted_[i], values[from_[i]].Type()});
    }
    // Set only after the depth check, so a refused row leaves the earlier type in place for the
    // next one.
    type_ = detail::ObjectTypeOfValues(std::move(attrs));
  }
  detail::Pairs pairs;
  pairs.reserve(sorted_.size());
  for (std::size_t i = 0; i < from_.size(); ++i) {
    // Positions in from_ are distinct, so no value is moved twice; the value of a dropped repeat
    // is not used.
    pairs.emplace_back(sorted_[i], std::move(values[from_[i]]));
  }
  return detail::MakeContent(type_, std::move(pairs));
}

}  // namespace ovpolicy::value
