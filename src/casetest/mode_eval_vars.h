// The variable declarations of the evaluation case modes (`--- vars` sections).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/casefile.h"
#include "value/type.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"

namespace ovpolicy::casetest {

/// The variables of a `vars` section, or the first problem with it (prefixed "vars line N: ").
struct EvalVars {
  vyr::EvalContext::VariableMap Vars;
  std::optional<std::string> Error;
};

/// Parses one declaration per line (blank lines and lines starting with `#` are skipped):
///
///     NAME [: TYPE] = VALUE [@{MARK, ...}]
///
/// TYPE is written in the type-constraint syntax (`string`, `list(number)`,
/// `object({a=string, b=optional(number)})`, `tuple([bool])`, `dynamic` or `any`). VALUE is
/// `unknown`, optionally refined as `unknown{notnull, lower N incl|excl, upper N incl|excl,
/// len L..U, prefix "TEXT"}` (`len L..` leaves the upper bound open), giving an unknown of TYPE
/// (dynamic without TYPE); or an expression, evaluated with `functions` and the variables
/// declared above it and then converted to TYPE when one is given (so `null` with a type is a
/// null of that type); or `novalue` (without TYPE), the no-value. A trailing `@{...}` puts
/// marks of those names on the value, e.g. `@{Sensitive}`.
EvalVars ParseEvalVars(std::string_view text, const vyr::EvalContext::FunctionMap& functions);

/// The type written as `text` in the type-constraint syntax, or an error text.
struct ParsedType {
  value::ValueType Type;
  std::optional<std::string> Error;
};

/// Parses a type in the type-constraint syntax.
ParsedType ParseTypeText(std::string_view text);

/// The evaluation context of an evaluation mode, or the first problem with the case.
struct CaseContext {
  std::shared_ptr<vyr::EvalContext> Ctx;  // null with the argument `nocontext`
  std::optional<std::string> Error;
};

/// Builds the context from the mode arguments (`nocontext`: none; `novars`: functions only)
/// and the `vars` section, with the case functions; `mode` names the mode in errors.
CaseContext MakeCaseContext(const CaseFile& file, std::string_view mode);

/// Appends each diagnostic's lines, then "expression=RANGE|none evalcontext=R" where R tells
/// how its context relates to `root`: given, child (of it), other or none.
void AppendEvalDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags,
                           const vyr::EvalContext* root);

/// The diagnostics of a parse and then an evaluation, each as AppendEvalDiagnostics writes
/// them; when the parse had any, the two lists follow the lines "parse diagnostics:" and
/// "evaluation diagnostics:".
std::vector<std::string> FormatParseAndEvalDiagnostics(const vyr::Diagnostics& parseDiags,
                                                       const vyr::Diagnostics& evalDiags,
                                                       const vyr::EvalContext* root);

/// The context of the case's `vars` section with the case functions (none without the
/// section), or the section's first problem.
CaseContext VarsSectionContext(const CaseFile& file);

}  // namespace ovpolicy::casetest
