// The host callbacks of trial evaluations: answers from a provider schema, or unknown answers.
#pragma once

// Thread-safety: the callbacks only read the schema they were made for; call them from any
// thread while that schema lives.

#include <string_view>

#include "errors/error.h"
#include "policy/lang/callbacks.h"
#include "policy/schemavalidate/lookup_log.h"
#include "policy/schemavalidate/schema_set.h"
#include "value/error.h"
#include "value/type.h"
#include "value/typed_value.h"

namespace ovpolicy::policy::schemavalidate {

/// Checks `filter` against `types[typeName]` of `kind` ("resource" or "data source"): the type
/// must exist, the filter must be an object whose attributes the type has and whose values
/// convert to them. Gives the schema type.
value::Expected<value::ValueType, errors::Error> CheckTypeFilter(const TypeMap& types,
                                                                 std::string_view kind,
                                                                 std::string_view typeName,
                                                                 const value::TypedValue& filter);

/// Callbacks over `schema` (which must outlive them): an unknown list of the resource type, or
/// an unknown of the data-source type, when the filter passes `CheckTypeFilter`. A non-null
/// `log` (which must outlive them too) records every type name asked for and every HTTP request
/// sent.
lang::Callbacks SchemaCallbacks(const ProviderSchema& schema, LookupLog* log = nullptr);

/// Callbacks that give an unknown value of the dynamic type for any arguments.
lang::Callbacks DynamicCallbacks();

}  // namespace ovpolicy::policy::schemavalidate
