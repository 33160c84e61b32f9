// Reading a directory of policy test files and starting the plugins they name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "policy/plugins/connector.h"
#include "policy/plugins/plugin.h"
#include "test/configs/test_file.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::meta::parse {

/// Decoded test files by path, in path order.
using TestFiles = std::map<std::string, std::shared_ptr<const test::configs::TestFile>>;

/// What `ReadTestDirectory` returns; the caller stops every plugin in `Plugins`.
struct TestDirectoryResult {
  TestFiles Files;
  policy::plugins::Plugins Plugins;
  bool Readable = false;
  vyr::Diagnostics Diags;
};

/// What `InitialiseTestFilePlugins` returns; the caller stops every plugin in `Plugins`.
struct TestPluginsResult {
  policy::plugins::Plugins Plugins;
  vyr::Diagnostics Diags;
};

/// Reads the test files (kind "policytest") of `dir`, decodes each without an evaluation
/// context (a file that decodes with errors is kept too) and starts their plugins through
/// `connector`.
TestDirectoryResult ReadTestDirectory(std::string_view dir, vyr::vyrparse::Parser& parser,
                                      policy::plugins::PluginConnector& connector);

/// Starts the plugins the `plugins` blocks of `files` name, one after another: files in path
/// order, names in name order. A relative source is joined to its file's directory; a name seen
/// again with another source is an error, with the same source it shares the first process. A
/// plugin whose setup fails is stopped and left out.
TestPluginsResult InitialiseTestFilePlugins(const trace::Context& ctx, const TestFiles& files,
                                            policy::plugins::PluginConnector& connector);

}  // namespace ovpolicy::meta::parse
