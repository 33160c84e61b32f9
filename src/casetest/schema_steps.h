// The shared pieces of the body-check modes: step words and schemas written in case files.
#pragma once

#include <string>
#include <vector>

#include "vyr/body.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::casetest {

/// Splits a step line into its words (runs of non-space characters).
std::vector<std::string> StepWords(const std::string& line);

/// Reads the schema items after a step's keyword (`words[0]`): `name` (an optional attribute),
/// `name!` (a required one), `type{}` or `type{a,b}` (a block type with its label names).
/// Returns false with `error` set on a malformed item.
bool ParseStepSchema(const std::vector<std::string>& words, vyr::BodySchema& schema,
                     std::string& error);

/// Appends the lines of `FormatDiagnostics(diags)`, each indented by two spaces.
void AddIndentedDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags);

}  // namespace ovpolicy::casetest
