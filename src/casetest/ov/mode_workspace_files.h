// The files section of the workspace that the providers and cli modes build for a case: plain
// files, zip archives, example providers, mirror releases and GnuPG keys and signatures, made in
// the order written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "casetest/output_text.h"

// Thread-safety: builds one case directory; not shared.
namespace ovpolicy::casetest {

/// Builds the files of `text` below `root` in the order written: the home-tree notation
/// (contents with `placeholders` and the functions `@REPEAT(N,TEXT)@` (N copies), `@SHA256(PATH)@`,
/// `@SHA256UC(PATH)@`,
/// `@H1(PATH)@` and `@ARMOR(K)@` of earlier files and keys expanded), `=== zip PATH` blocks
/// (`NAME <- SOURCE`, `NAME <-! SOURCE` with a wrong CRC, `NAME <- text:CONTENT`, `NAME <-
/// @PROVIDER@`, `NAME -> TARGET`, `NAME/`), `=== provider DIR` blocks (the example provider with
/// the block as its schema.json), `=== mirror HOST/NS/TYPE VERSION` blocks (a release of the
/// example provider, the block as its schema.json, in the filesystem mirror `root`/mirror),
/// `=== policy-plugin PATH` blocks (the test policy plugin, the block as its scenario PATH.json)
/// and the one-line directives "=== gpg-key K [created=YYYYMMDD] [expires=Nd]", "=== gpg-expire K
/// at=YYYYMMDD expires=Nd" and "=== gpg-sign FILE K [at=YYYYMMDD]". An error text on failure.
std::optional<std::string> MakeFiles(const std::string& root, const std::string& text,
                                     const std::vector<Placeholder>& placeholders = {});

}  // namespace ovpolicy::casetest
