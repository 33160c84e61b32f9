// The path of a plugin executable from its policy set's directory and its declared source.
#pragma once

#include <string>
#include <string_view>

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::plugins {

/// Joins `dir` and `source` as text with one "/" and cleans the result lexically: empty and
/// "." elements are dropped, ".." removes the element before it (never above the root, and
/// kept at the front of a relative path). An absolute `source` stays below `dir`. A result
/// without any "/" gets "./" in front, so it never names a program to search for on PATH; an
/// empty result is ".". The file system is not consulted.
std::string JoinSourcePath(std::string_view dir, std::string_view source);

}  // namespace ovpolicy::policy::plugins
