// The file operations of the hook installer, each failure an error naming the operation and path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: stateless functions over the file system; safe from any thread.
namespace ovpolicy::cli::fileops {

/// Returns the error "OP PATH: reason" for the errno value `err`.
errors::Error SysError(std::string_view op, const std::string& path, int err);

/// Reports whether `path` exists (following links).
bool Exists(const std::string& path);

/// Reports whether `path` is a directory (following links).
bool IsDir(const std::string& path);

/// Appends the whole regular file to `out` (a named pipe, a device or a file past the files'
/// bound is an error).
std::optional<errors::Error> ReadFile(const std::string& path, std::string& out);

/// Writes all of `data` to `fd`, looping on short writes and EINTR.
std::optional<errors::Error> WriteFd(int fd, const std::string& path, std::string_view data);

/// Appends `data` to the existing file `path`.
std::optional<errors::Error> AppendToFile(const std::string& path, std::string_view data);

/// Writes `content` to the open `fd` (created at `path`), syncs and closes it.
std::optional<errors::Error> FillAndClose(int fd, const std::string& path,
                                          std::string_view content);

/// Writes `content` to `path` (created or truncated, never through a symbolic link) with exactly
/// the permission bits `mode`.
std::optional<errors::Error> WriteWithMode(const std::string& path, std::string_view content,
                                           mode_t mode);

/// Creates a new file beside `real` that no one else has opened, with the bits `mode`; returns
/// its descriptor and sets `tmp` to its path.
errors::Result<int> CreateBeside(const std::filesystem::path& real, mode_t mode, std::string& tmp);

/// Creates `dir` and its missing parents with the bits 0775 (less the umask).
std::optional<errors::Error> MkdirAll(const std::filesystem::path& dir);

}  // namespace ovpolicy::cli::fileops
