// The lifecycle operation of a resource case: named in its `meta`, or inferred from which of its
// states the case declares.
#pragma once

#include <string>
#include <utility>

#include "value/typed_value.h"
#include "vyr/body.h"

namespace ovpolicy::test {

/// Whether a state value declares nothing: no value, null, or an object type without attributes.
bool IsEmptyAttrs(const value::TypedValue& v);

/// "create", "update", "delete" or "" from which states are present and not empty.
std::string InferOperationFromBlocks(bool attrsPresent, const value::TypedValue& attrs,
                                     bool priorPresent, const value::TypedValue& prior);

/// An object holding the attributes of an object or map `meta`, with `operation` set to `op`.
value::TypedValue BuildMetaWithOperation(const value::TypedValue& meta, const std::string& op);

/// The valid operation that `meta.operation` names exactly (blanks trimmed), or "".
std::string OperationFromMetadata(const value::TypedValue& meta);

/// `meta` when it names a valid operation, else `meta` with the inferred operation put in.
value::TypedValue InferOrOverrideOperation(bool attrsPresent, const value::TypedValue& attrs,
                                           bool priorPresent, const value::TypedValue& prior,
                                           const value::TypedValue& meta);

/// Whether a state attribute (may be null) is empty, and whether that can be told without
/// evaluating it.
struct StaticEmptiness {
  bool Empty = false;
  bool Decided = false;
};

/// Decides emptiness for an absent attribute, an object constructor or a literal only.
StaticEmptiness StaticallyEmptyAttrs(const vyr::Attribute* attr);

}  // namespace ovpolicy::test
