// The converted schema of one provider release: the value types of its configuration block,
// its resources and its data sources.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "value/type.h"

// Thread-safety: built once, then shared read-only through a pointer to const.
namespace ovpolicy::internal::schemaconvert {

/// What a provider release offers, as value types.
struct ProviderSchema {
  value::ValueType Provider = value::ValueType::EmptyObject();
  std::map<std::string, value::ValueType> Resources;    // resource type name -> object type
  std::map<std::string, value::ValueType> DataSources;  // data-source type name -> object type
};

/// The shared, immutable form handed between tasks.
using SharedSchema = std::shared_ptr<const ProviderSchema>;

}  // namespace ovpolicy::internal::schemaconvert
