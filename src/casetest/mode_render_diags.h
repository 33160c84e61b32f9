// The diagnostics of the render mode, one per line of its `--- diags` section.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::casetest {

/// What a `diags` line refers to: the case's input file (its name and bytes, so ranges in it get
/// byte offsets) and the context that expressions and calls are given.
struct RenderSource {
  std::string Filename;
  std::string_view Bytes;
  std::shared_ptr<const vyr::EvalContext> Ctx;
};

/// One parsed line, or its problem.
struct RenderDiag {
  vyr::DiagnosticPtr Diag;
  std::optional<std::string> Error;
};

/// Parses one line:
///
///     SEV "SUMMARY" ["DETAIL"] [subject=FILE:L,C-L,C] [context=FILE:L,C-L,C] [expr="EXPR"]
///         [call="NAME"] [nested={SEV "SUMMARY" ["DETAIL"] [subject=...] [expr="EXPR"] ...}]
///
/// SEV is error, warning or invalid; texts take the runner's escapes. A range may also be
/// FILE:L,C-C on one line; in the input file its byte offsets are computed, columns counting
/// grapheme clusters. `expr` is parsed as an expression and the diagnostic gets the source's
/// context; `call` adds a function-call extra naming that function; `nested` puts a second
/// diagnostic (which may not nest again) on the extra chain, behind the call extra when both
/// are given.
RenderDiag ParseRenderDiag(std::string_view line, const RenderSource& source);

}  // namespace ovpolicy::casetest
