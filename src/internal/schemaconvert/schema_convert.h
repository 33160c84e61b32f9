// Converting a provider's schema response (protocol 5 or 6) into value types, and its error
// diagnostics into one error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "errors/error.h"
#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/ovplugin6/ovplugin6.pb.h"
#include "internal/schemaconvert/provider_schema.h"
#include "value/type.h"

// Thread-safety: pure functions of their input.
namespace ovpolicy::internal::schemaconvert {

/// The object type of a protocol 5 block (the empty object type for none).
errors::Result<value::ValueType> V5Block(const ::ovplugin5::Schema::Block* block);
/// The object type of a protocol 6 block (the empty object type for none).
errors::Result<value::ValueType> V6Block(const ::ovplugin6::Schema::Block* block);
/// The type of a protocol 6 attribute: its nested type when it has one, else its type bytes.
errors::Result<value::ValueType> V6Attr(const ::ovplugin6::Schema::Attribute& attr);

/// The schema of a protocol 5 response; names converted in byte order.
errors::Result<SharedSchema> ProviderSchemaFromV5(
    const ::ovplugin5::GetProviderSchema::Response* resp);
/// The schema of a protocol 6 response; names converted in byte order.
errors::Result<SharedSchema> ProviderSchemaFromV6(
    const ::ovplugin6::GetProviderSchema::Response* resp);

/// "provider reported an error producing its schema: A; B" for texts A, B...; none when empty.
std::optional<errors::Error> DiagsToError(const std::vector<std::string>& texts);
/// The error of a protocol 5 response's ERROR diagnostics, if any.
std::optional<errors::Error> V5SchemaDiagsError(
    const ::ovplugin5::GetProviderSchema::Response* resp);
/// The error of a protocol 6 response's ERROR diagnostics, if any.
std::optional<errors::Error> V6SchemaDiagsError(
    const ::ovplugin6::GetProviderSchema::Response* resp);

/// Diagnostics first, then the conversion: what a protocol 5 schema request finally gives.
errors::Result<SharedSchema> SchemaFromV5Response(
    const ::ovplugin5::GetProviderSchema::Response* resp);
/// Diagnostics first, then the conversion: what a protocol 6 schema request finally gives.
errors::Result<SharedSchema> SchemaFromV6Response(
    const ::ovplugin6::GetProviderSchema::Response* resp);

}  // namespace ovpolicy::internal::schemaconvert
