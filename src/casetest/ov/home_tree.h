// A directory tree written as text: "=== PATH" starts a file whose content is the lines up to the
// next "=== " header ("(mode 0600)" after the path sets its mode; a last content line ending in
// <NOEOL> has no line end), "=== PATH/" is a directory, "=== PATH -> TARGET" a symbolic link,
// "=== PATH (fifo)" a named pipe and "=== PATH (size N)" a file of N zero bytes (all holes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/output_text.h"

namespace ovpolicy::casetest {

/// Creates the tree written in `text` below the existing directory `root`; returns an error text
/// when the notation is wrong or a file cannot be made. Placeholders are expanded in contents
/// and link targets.
std::optional<std::string> MakeTree(const std::string& root, std::string_view text,
                                    const std::vector<Placeholder>& placeholders);

/// Returns the tree below `root` in the same notation, in path order, every file with its mode,
/// contents in expectation form; paths in `skip` (relative) are left out.
std::vector<std::string> ListTree(const std::string& root, const std::vector<std::string>& skip,
                                  const std::vector<Placeholder>& placeholders);

}  // namespace ovpolicy::casetest
