/*
 * Reads a directory of test files, decodes them and starts the plugins they declare. Each parsed
 * file becomes a decoded record, and the records then feed `InitialiseTestFilePlugins`, which
 * connects a plugin name at most once and sets it up. Diagnostics gather in the order of these
 * stages, and a failing file or plugin does not hold up the others. Clients whose setup succeeded
 * are handed over still running.
 */
#include "meta/parse/test_directory.h"

#include <utility>

#include "meta/parse/directory.h"
#include "policy/diagnostics/builder.h"
#include "policy/plugins/launcher.h"
#include "policy/plugins/source_path.h"
#include "test/configs/plugin_sources.h"
#include "vyr/vyrdecode/decode.h"

namespace ovpolicy::meta::parse {

namespace {

// Works on the text alone: "/a/b.vyr" gives "/a", "/b.vyr" gives "/", and a bare file name gives
// ".".
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

TestDirectoryResult ReadTestDirectory(std::string_view dir, vyr::vyrparse::Parser& parser,
                                      policy::plugins::PluginConnector& connector) {
  TestDirectoryResult res;
  errors::Result<std::string> abs = AbsoluteDir(dir);
  if (!abs.ok()) {
    res.Diags.Append(UnresolvedPath(abs.error()));
    return res;
  }
  DirectoryResult read = ReadDirectory(abs.value(), "policytest", parser);
  res.Readable = read.Readable;
  res.Diags = std::move(read.Diags);
  if (!read.Readable) return res;
  for (const auto& [path, file] : read.Files) {
    auto record = std::make_shared<test::configs::TestFile>();
    // A file without a body skips decoding but still gets a default record, so its path stays in
    // `Files`.
    if (file && file->Body)
      res.Diags.Extend(vyr::vyrdecode::DecodeBody(file->Body, nullptr, *record));
    res.Files.emplace(path, std::move(record));
  }
  TestPluginsResult plugins = InitialiseTestFilePlugins(trace::Context(), res.Files, connector);
  res.Plugins = std::move(plugins.Plugins);
  res.Diags.Extend(plugins.Diags);
  return res;
}

TestPluginsResult InitialiseTestFilePlugins(const trace::Context& ctx, const TestFiles& files,
                                            policy::plugins::PluginConnector& connector) {
  TestPluginsResult res;
  std::map<std::string, std::string> sources;    // plugin name -> resolved source
  std::map<std::string, std::string> firstFile;  // plugin name -> the test file that named it
  for (const auto& [path, file] : files) {
    if (!file || !file->PolicyTestBlock || !file->PolicyTestBlock->PluginsBlock) continue;
    test::configs::PluginSourcesResult declared =
        test::configs::PluginSources(*file->PolicyTestBlock->PluginsBlock);
    res.Diags.Extend(declared.Diags);
    for (const auto& [name, src] : declared.Sources) {
      // An absolute source is taken as written, not cleaned, so "/opt/x/../plug" and "/opt/plug"
      // count as different.
      std::string source = !src.Source.empty() && src.Source.front() == '/'
                               ? src.Source
                               : policy::plugins::JoinSourcePath(DirectoryOf(path), src.Source);
      auto seen = sources.find(name);
      if (seen != sources.end()) {
        // Resolved sources are compared, so "bin/../p" and "p" named by files of one directory
        // agree. On a conflict the first source stays in force.
        if (seen->second != source) {
          res.Diags.Append(policy::diagnostics::Error("Duplicate source definition for plugin")
                               .WithDetailf("The plugin %s already exists in %s and has a "
                                            "different source.",
                                            name, firstFile[name])
                               .Build());
        }
        continue;
      }
      // Recorded before connecting, so a plugin that fails is not tried again when a later file
      // names it.
      sources.emplace(name, source);
      firstFile.emplace(name, path);
      policy::plugins::ConnectResult conn = connector.Connect(ctx, name, source);
      // A missing client is a failure even without an error, and then gets the fixed message.
      if (conn.Err || !conn.Client) {
        std::string err = conn.Err ? conn.Err->Message() : "the plugin host returned no plugin";
        res.Diags.Append(policy::plugins::PluginConnectionError(name, err, conn.Stderr));
        continue;
      }
      if (std::optional<errors::Error> setup = conn.Client->Setup(ctx)) {
        // Once stopped, the relay has read everything the plugin wrote.
        conn.Client->Stop();
        res.Diags.Append(
            policy::plugins::PluginSetupError(name, setup->Message(), conn.Client->StderrText()));
        continue;
      }
      // Reached only after a successful setup, so no stopped client is handed on.
      res.Plugins.Set(name, conn.Client);
    }
  }
  return res;
}

}  // namespace ovpolicy::meta::parse
