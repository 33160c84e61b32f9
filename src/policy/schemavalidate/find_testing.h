// Test support of this package: types from their JSON descriptions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/schemavalidate/schema_set.h"
#include "value/type_json.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::schemavalidate::testing {

/// The type that `json` describes.
inline value::ValueType Type(std::string_view json) {
  auto t = value::TypeFromJson(json);
  EXPECT_TRUE(t.has_value()) << json;
  return t ? t.value() : value::ValueType::Dynamic();
}

}  // namespace ovpolicy::policy::schemavalidate::testing
