// The files section of the providers mode: plain files, zip archives, the example provider and
// GnuPG keys and signatures, made in the order written.
#pragma once

#include <optional>
#include <string>

// Thread-safety: builds one case directory; not shared.
namespace ovpolicy::casetest {

/// Builds the files of `text` below `root`: "=== PATH" files (their placeholders expanded when
/// they are written), "=== zip PATH" and "=== provider DIR" blocks, and the one-line
/// directives "=== gpg-key K [created=YYYYMMDD] [expires=Nd]", "=== gpg-expire K at=YYYYMMDD
/// expires=Nd" and "=== gpg-sign FILE K [at=YYYYMMDD]". An error text on failure.
std::optional<std::string> MakeProviderFiles(const std::string& root, const std::string& text);

}  // namespace ovpolicy::casetest
