// The navigation object of a JSON-form file: the property path around a byte offset.
#pragma once

// Thread-safety: immutable; safe to share.

#include <cstdint>
#include <string>

#include "vyr/body.h"
#include "vyr/json/node.h"

namespace ovpolicy::vyr::json {

/// Answers, for a byte offset of a parsed file, the property path of the innermost object or
/// array around it, for the context line of source snippets. When the values of every object
/// and array ascend by range (as parsed), each level is a binary search.
class Navigation final : public vyr::FileNavigation {
 public:
  /// Navigation over the tree below `root`; checks the order of its values once.
  explicit Navigation(NodePtr root);

  /// Returns the path from the root to the innermost object or array whose range contains
  /// `offset`: ".NAME" per property (name unchanged), "[INDEX]" per array element, joined, one
  /// leading "." removed; empty when no nested object or array contains it.
  std::string ContextString(std::int64_t offset) const override;

  /// The tree's root.
  const NodePtr& Root() const { return root_; }

 private:
  NodePtr root_;
  bool ordered_;  // the values of every container ascend without overlapping
};

}  // namespace ovpolicy::vyr::json
