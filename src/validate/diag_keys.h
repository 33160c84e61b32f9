// The identity and the print order of diagnostics that the validate and test commands report.
#pragma once

#include <string>
#include <string_view>

#include "vyr/diagnostic.h"

namespace ovpolicy::validate {

/// The de-duplication key: summary, 0x1F, detail, 0x1F, subject range text (nothing without one).
std::string diagKey(const vyr::Diagnostic& diag);

/// The list without repeats of `diagKey`; the first of each key survives, order kept.
vyr::Diagnostics dedupeDiags(const vyr::Diagnostics& diags);

/// The sort key: file, NUL, zero-padded line, NUL, zero-padded column, NUL, `diagKey`; 0xFF and
/// `diagKey` without a subject.
std::string diagnosticSortKey(const vyr::Diagnostic& diag);

/// Sorts `diags` stably by `diagnosticSortKey`.
void sortDiagnostics(vyr::Diagnostics& diags);

/// The text of `type` before its first "_"; the whole type without one or when it begins with one.
std::string_view providerPrefix(std::string_view type);

/// `n` in decimal, padded with zeros to 9 digits.
std::string zeroPadded(long long n);

}  // namespace ovpolicy::validate
