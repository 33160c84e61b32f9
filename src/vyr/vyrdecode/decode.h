// The record decoder: records filled from bodies (`DecodeBody`), plain values from expressions
// (`DecodeExpression`), and the body schema a record implies (`ImpliedBodySchema`).
#pragma once

// Thread-safety: safe from any thread; each call writes only the record it is given.

#include "vyr/vyrdecode/decode_body.h"        // IWYU pragma: export
#include "vyr/vyrdecode/decode_expression.h"  // IWYU pragma: export
#include "vyr/vyrdecode/record.h"             // IWYU pragma: export
