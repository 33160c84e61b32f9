// The legacy decoder: fills a described C++ target from a node of the legacy syntax tree.
#pragma once

#include <optional>

#include "errors/error.h"
#include "vyr1/ast/node.h"
#include "vyr1/descriptor.h"

// Thread-safety: stateless functions; the target and the tree belong to the calling thread.
namespace ovpolicy::vyr1 {

/// The deepest chain of nested targets the decoder follows (map entries, list elements and
/// record fields, one level each).
inline constexpr int kMaxDecodeDepth = 2000;

/// Decodes `node` (a file stands for its root list) into the object at `out`, described by
/// `desc`. Fails with "result must be a pointer" when `out` is null, else with the first
/// decoding error, most of them "At POS: NAME: ..."; on failure `out` may hold what was decoded
/// before it.
std::optional<errors::Error> DecodeObject(const Descriptor& desc, void* out,
                                          const ast::NodePtr& node);

/// `DecodeObject` for a target of a described type.
template <class T>
std::optional<errors::Error> DecodeObject(T* out, const ast::NodePtr& node) {
  return DecodeObject(DescriptorOf<T>(), out, node);
}

}  // namespace ovpolicy::vyr1
