// Policy files from sources for the engine's tests, and an engine built from them. Header-only:
// a test that includes it links the policy library (ovpolicy_policy) and the parser
// (ovpolicy_vyrsyntax) itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/engine.h"
#include "policy/runtime/framework/file.h"
#include "trace/context.h"
#include "vyr/vyrsyntax/parse.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::testsupport {

/// Native-syntax sources by path.
using PolicySources = std::vector<std::pair<std::string, std::string>>;

/// The parsed files of `files`; each file's policy set is its directory. A source that does not
/// parse is a test failure.
inline policy::runtime::framework::FileMap PolicyFiles(const PolicySources& files) {
  policy::runtime::framework::FileMap out;
  for (const auto& [path, src] : files) {
    auto parsed = vyr::vyrsyntax::ParseConfig(src, path, vyr::Pos{1, 1, 0});
    EXPECT_FALSE(parsed.Diags.HasErrors()) << path << ": " << parsed.Diags.Error();
    policy::runtime::framework::File f;
    f.Path = path;
    f.Name = path.substr(path.rfind('/') + 1);
    f.Content = parsed.File;
    f.PolicySetDirPath = path.substr(0, path.rfind('/'));
    out.emplace(std::move(f), parsed.File);
  }
  return out;
}

/// An engine built from `files` with default options; errors building it are a test failure.
inline std::shared_ptr<const policy::Engine> BuildEngine(const PolicySources& files) {
  policy::NewResult res = policy::New(trace::Context(), PolicyFiles(files));
  EXPECT_FALSE(res.Diags.HasErrors()) << res.Diags.Error();
  return res.Engine;
}

}  // namespace ovpolicy::testsupport
