// Reading one directory of policy or policy test files through the command's shared parser.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "policy/runtime/framework/file.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::meta::parse {

/// Parsed files by path (the directory joined with the entry's name), in path order.
using ParsedFiles = std::map<std::string, std::shared_ptr<const vyr::File>>;

/// What `ReadDirectory` returns: the files, whether the directory could be listed, and the
/// diagnostics gathered on the way.
struct DirectoryResult {
  ParsedFiles Files;
  bool Readable = false;
  vyr::Diagnostics Diags;
};

/// Policy files, each record with its parsed file.
using PolicyFiles = std::map<policy::runtime::framework::File, std::shared_ptr<const vyr::File>>;

/// What `ReadPolicyDirectory` returns.
struct PolicyDirectoryResult {
  PolicyFiles Files;
  bool Readable = false;
  vyr::Diagnostics Diags;
};

/// Returns `dir` made absolute lexically: joined to the working directory when relative, then
/// cleaned; symbolic links are not resolved. Fails only when the working directory is unknown.
errors::Result<std::string> AbsoluteDir(std::string_view dir);

/// "Unable to resolve path": the directory could not be made absolute because of `err`.
vyr::DiagnosticPtr UnresolvedPath(const errors::Error& err);

/// Lists `dir` (entries in byte order of their names) and parses every entry that is not itself a
/// directory (a symbolic link is not one) whose name ends exactly in ".KIND.vyr" (native syntax)
/// or ".KIND.json" (JSON form); subdirectories are not entered. A directory that cannot be listed
/// gives one "Failed to read directory" error and `Readable` false; files that fail to read or
/// parse add the parser's diagnostics, and every file the parser returns is kept.
DirectoryResult ReadDirectory(const std::string& dir, std::string_view kind,
                              vyr::vyrparse::Parser& parser);

/// Reads the policy files (kind "policy") of `dir`: one record per parsed file with its base name,
/// its path below the absolute directory, its content and the absolute directory as the policy
/// set's directory.
PolicyDirectoryResult ReadPolicyDirectory(std::string_view dir, vyr::vyrparse::Parser& parser);

}  // namespace ovpolicy::meta::parse
