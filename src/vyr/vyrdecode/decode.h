// The record decoder: records filled from bodies (`DecodeBody`), plain values from expressions
// (`DecodeExpression`), and the body schema a record implies (`ImpliedBodySchema`).
#pragma once

#include "vyr/vyrdecode/decode_body.h"        // IWYU pragma: export
#include "vyr/vyrdecode/decode_expression.h"  // IWYU pragma: export
#include "vyr/vyrdecode/record.h"             // IWYU pragma: export
