#include "policy/runtime/find_attribute.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vyr/traversal.h"
#include "vyr/vyrsyntax/traversal_view.h"

namespace ovpolicy::policy::runtime {

std::optional<value::ValuePath> FindAttribute(const vyr::Expression& condition) {
  return FindAttribute(condition.Variables());
}

namespace {

// The one-step path `.NAME`: the one this thread made last for a name of the same slot when it
// is that name, else a new one, which takes the slot. The conditions of the files a thread reads
// name the same few attributes again and again, each of which held a path of its own.
// Thread-safety: the slots are the calling thread's own; the paths are immutable and shared
// freely.
value::ValuePath AttributePath(std::string_view name) {
  struct Slot {
    std::string Name;
    std::optional<value::ValuePath> Path;
  };
  constexpr std::size_t kSlots = 32;
  thread_local std::array<Slot, kSlots> slots;
  const std::size_t mix = name.empty()
                              ? 0
                              : name.size() + 7 * static_cast<unsigned char>(name.front()) +
                                    13 * static_cast<unsigned char>(name.back());
  Slot& slot = slots[mix % kSlots];
  if (!slot.Path || slot.Name != name) {
    slot.Path = value::ValuePath().GetAttr(std::string(name));
    slot.Name = name;
  }
  return *slot.Path;
}

template <class Traversals>
std::optional<value::ValuePath> FindAttributeIn(const Traversals& variables) {
  std::string_view found;
  int counted = 0;
  for (const auto& item : variables) {
    const vyr::vyrsyntax::TraversalView t(item);
    if (t.size() < 2) continue;
    if (t.Kind(0) != vyr::vyrsyntax::StepKind::Root || t.Name(0) != "attrs" ||
        t.Kind(1) != vyr::vyrsyntax::StepKind::Attr) {
      continue;
    }
    ++counted;
    found = t.Name(1);
  }
  if (counted != 1) return std::nullopt;
  return AttributePath(found);
}

}  // namespace

std::optional<value::ValuePath> FindAttribute(const std::vector<vyr::Traversal>& variables) {
  return FindAttributeIn(variables);
}

std::optional<value::ValuePath> FindAttribute(const VariableList& variables) {
  return FindAttributeIn(variables);
}

}  // namespace ovpolicy::policy::runtime
