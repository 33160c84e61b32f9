#include "policy/runtime/find_attribute.h"

#include <string>

#include "vyr/traversal.h"

namespace ovpolicy::policy::runtime {

std::optional<value::ValuePath> FindAttribute(const vyr::Expression& condition) {
  return FindAttribute(condition.Variables());
}

namespace {

template <class Traversals>
std::optional<value::ValuePath> FindAttributeIn(const Traversals& variables) {
  std::optional<value::ValuePath> found;
  int counted = 0;
  for (const vyr::Traversal& t : variables) {
    if (t.size() < 2) continue;
    const auto* root = t[0].AsRoot();
    const auto* attr = t[1].AsAttr();
    if (root == nullptr || root->Name != "attrs" || attr == nullptr) continue;
    ++counted;
    found = value::ValuePath().GetAttr(attr->Name);
  }
  if (counted != 1) return std::nullopt;
  return found;
}

}  // namespace

std::optional<value::ValuePath> FindAttribute(const std::vector<vyr::Traversal>& variables) {
  return FindAttributeIn(variables);
}

std::optional<value::ValuePath> FindAttribute(const VariableList& variables) {
  return FindAttributeIn(variables);
}

}  // namespace ovpolicy::policy::runtime
