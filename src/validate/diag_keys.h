// The identity and the print order of diagnostics that the validate and test commands report.
#pragma once

#include <string>
#include <string_view>

#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// The de-duplication key: summary, 0x1F, detail, 0x1F, subject range text (nothing without one).
std::string DiagKey(const vyr::Diagnostic& diag);

/// The list without repeats of `DiagKey`; the first of each key survives, order kept.
vyr::Diagnostics DedupeDiags(const vyr::Diagnostics& diags);

/// The sort key: file, NUL, zero-padded line, NUL, zero-padded column, NUL, `DiagKey`; 0xFF and
/// `DiagKey` without a subject.
std::string DiagnosticSortKey(const vyr::Diagnostic& diag);

/// Sorts `diags` stably by `DiagnosticSortKey`.
void SortDiagnostics(vyr::Diagnostics& diags);

/// The text of `type` before its first "_"; the whole type without one or when it begins with one.
std::string_view ProviderPrefix(std::string_view type);

/// `n` in decimal, padded with zeros to 9 digits.
std::string ZeroPadded(long long n);

}  // namespace ovpolicy::validate
