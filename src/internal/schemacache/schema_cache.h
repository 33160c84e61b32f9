// The schema cache: one compact JSON record per provider release and platform, written
// atomically so that readers see either no file or a complete one.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "errors/error.h"
#include "internal/schemaconvert/provider_schema.h"
#include "value/type.h"

// Thread-safety: stateless; any number of threads and processes may read and write one path.
namespace ovpolicy::internal::schemacache {

/// The type description of `t`; "cannot cache an uninitialized type" for the Nil type.
errors::Result<std::string> EncodeCachedType(const value::ValueType& t);
/// The descriptions of every entry; a failure names its entry ("NAME: ...").
errors::Result<std::map<std::string, std::string>> EncodeCachedTypes(
    const std::map<std::string, value::ValueType>& types);
/// The types of every description; a failure names its entry ("NAME: ...").
errors::Result<std::map<std::string, value::ValueType>> DecodeCachedTypes(
    const std::map<std::string, std::string>& descriptions);

/// The compact record of `schema`: "provider", "resources", "data_sources", names in byte order.
errors::Result<std::string> EncodeCachedRecord(const schemaconvert::SharedSchema& schema);
/// Reads a record's text; errors as `ReadCachedProviderSchema` gives them past the file read.
errors::Result<schemaconvert::SharedSchema> DecodeCachedRecord(std::string_view record);

/// Reads the cache file at `path`; fails with kind `errors::Kind::NotFound` when there is none.
errors::Result<schemaconvert::SharedSchema> ReadCachedProviderSchema(const std::string& path);
/// Writes the cache file at `path` (parents made 0755) through a temporary file and a rename.
std::optional<errors::Error> WriteCachedProviderSchema(const std::string& path,
                                                       const schemaconvert::SharedSchema& schema);
/// Removes the temporary files below the schema cache `dir` (DIR/v1/HOST/NAMESPACE/TYPE/VERSION)
/// that runs which died while writing them left, and that no live run holds.
void RemoveStaleTemporaries(const std::string& dir);

}  // namespace ovpolicy::internal::schemacache
