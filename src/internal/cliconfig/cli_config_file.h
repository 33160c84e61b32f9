// Reading the CLI configuration file and the credentials file into one CLIConfig.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "internal/cliconfig/cli_config.h"
#include "vyr1/ast/node.h"

// Thread-safety: reads files and the environment; the result may be shared between threads.
namespace ovpolicy::internal::cliconfig {

/// Where the configuration file and the credentials file are.
struct CLIPaths {
  std::string ConfigFile;
  std::string CredentialsFile;
};

/// The file locations for operating system `os`: on "windows" "orvane.rc" and
/// "orvane.d\credentials.ovrc.json" in `configDir`; elsewhere ".orvanerc" and
/// ".orvane.d/credentials.ovrc.json" in `homeDir`. Both empty when that directory is.
CLIPaths CliPaths(std::string_view os, std::string_view homeDir, std::string_view configDir);

/// The default locations for `os`, from the user's directories.
CLIPaths DefaultCLIPaths(std::string_view os);

/// Loads the configuration file ($OV_CLI_CONFIG_FILE when not empty, else the default; a
/// missing file gives an empty configuration), then, when that succeeded, the tokens of the
/// credentials file at its default path.
errors::Result<std::shared_ptr<CLIConfig>> LoadCLIConfig();

/// Loads the configuration file at `path` alone.
errors::Result<std::shared_ptr<CLIConfig>> LoadCLIConfigFile(const std::string& path);

/// Walks a parsed configuration into `cfg`; `json` marks a file read in the JSON form.
std::optional<errors::Error> ParseCLIConfig(const vyr1::ast::File& file, bool json, CLIConfig& cfg);

/// Adds the non-empty tokens of the credentials file at `path` to cfg.loginCredentials; an
/// empty path, an unreadable or oversized file or one of another shape adds nothing.
void LoadLoginCredentials(const std::string& path, CLIConfig& cfg);

/// Adds the non-empty tokens of a credentials file's content `body` to cfg.loginCredentials;
/// a body of another shape adds nothing.
void ReadLoginCredentials(std::string_view body, CLIConfig& cfg);

}  // namespace ovpolicy::internal::cliconfig
