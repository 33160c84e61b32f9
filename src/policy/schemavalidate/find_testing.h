// Test support of this package: an engine from policy sources, and a schema set.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/engine.h"
#include "policy/schemavalidate/schema_set.h"
#include "value/type_json.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::schemavalidate::testing {

/// An engine built from native-syntax policy files by path; each file's set is its directory.
inline std::shared_ptr<const Engine> BuildEngine(
    const std::vector<std::pair<std::string, std::string>>& files) {
  runtime::framework::FileMap map;
  for (const auto& [path, src] : files) {
    auto parsed = vyr::vyrsyntax::ParseConfig(src, path, vyr::Pos{1, 1, 0});
    EXPECT_FALSE(parsed.Diags.HasErrors()) << path << ": " << parsed.Diags.Error();
    runtime::framework::File f;
    f.Path = path;
    f.Name = path.substr(path.rfind('/') + 1);
    f.Content = parsed.File;
    f.PolicySetDirPath = path.substr(0, path.rfind('/'));
    map.emplace(std::move(f), parsed.File);
  }
  NewResult res = New(trace::Context(), map);
  EXPECT_FALSE(res.Diags.HasErrors()) << res.Diags.Error();
  return res.Engine;
}

/// The type that `json` describes.
inline value::ValueType Type(std::string_view json) {
  auto t = value::TypeFromJson(json);
  EXPECT_TRUE(t.has_value()) << json;
  return t ? t.value() : value::ValueType::Dynamic();
}

}  // namespace ovpolicy::policy::schemavalidate::testing
