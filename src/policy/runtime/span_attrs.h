// Tracing attributes that every node kind of the runtime puts on its spans.
#pragma once

#include <string_view>
#include <vector>

#include "trace/tracer.h"
#include "value/typed_value.h"
#include "vyr/range.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::runtime {

/// PREFIX.file (the range's file name), PREFIX.line and PREFIX.column (its start).
std::vector<trace::Attribute> SourceLocationAttrs(std::string_view prefix, const vyr::Range& range);

/// For the invalid value PREFIX.nil = true; otherwise PREFIX.type (the friendly type name)
/// and at most one of PREFIX.null, .unknown, .marked (each true) or .length (bytes of a
/// string, elements of a collection, attributes of an object), the first that applies.
std::vector<trace::Attribute> ValueResultAttrs(std::string_view prefix, const value::TypedValue& v);

}  // namespace ovpolicy::policy::runtime
