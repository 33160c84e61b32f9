// The functions the evaluation case modes offer to the expressions they evaluate.
#pragma once

#include "vyr/eval_context.h"

namespace ovpolicy::casetest {

/// The function table of the `eval` and `eval-template` modes, by full name.
vyr::EvalContext::FunctionMap CaseFunctions();

}  // namespace ovpolicy::casetest
