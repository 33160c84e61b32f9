// Source snippets of diagnostics: the lines around a subject and the part to highlight.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::diagnostics::snippet {

/// The source excerpt of one diagnostic, as the console renderer prints it.
struct DiagnosticSnippet {
  /// The enclosing configuration item (for the native syntax the top-level block's type and
  /// quoted labels); absent when there is no such description.
  std::optional<std::string> Context;
  /// The excerpt's source lines joined with line feeds, without a trailing line feed.
  std::string Code;
  /// The line number (from 1) of the first line of `Code`.
  std::int64_t StartLine = 0;
  /// Byte offset into `Code` where the highlight starts (inclusive), within 0..size of `Code`.
  std::int64_t HighlightStartOffset = 0;
  /// Byte offset into `Code` where the highlight ends (exclusive), within 0..size of `Code`.
  std::int64_t HighlightEndOffset = 0;

  /// Field-wise equality.
  bool operator==(const DiagnosticSnippet&) const = default;
};

/// Parsed files by file name, as the file parser cache keeps them; an entry may hold no file.
using FileMap = std::map<std::string, std::shared_ptr<const vyr::File>, std::less<>>;

/// The snippet of `diag` taken from `files`, or null when the diagnostic has no subject or
/// `files` holds no file under the subject's file name. Snippets are cached for the life of the
/// process by file name, file length and the byte offsets of the highlight and excerpt, so the
/// same ranges give the same snippet object again. Safe to call from many threads at once.
std::shared_ptr<const DiagnosticSnippet> Snippet(const vyr::Diagnostic& diag, const FileMap& files);

}  // namespace ovpolicy::policy::diagnostics::snippet
