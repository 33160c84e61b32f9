#pragma once

// The check of a function call's result, shared by the function and operator tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "value/error.h"
#include "value/typed_value.h"

namespace ovpolicy::value::testing {

/// Expects `got` to be the value `want` (compared with RawEquals) or, when `want` is absent,
/// the call error with text `error` about argument `ArgIndex` (none: about the call itself).
inline void ExpectCallResult(const Expected<TypedValue, CallError>& got,
                             const std::optional<TypedValue>& want, const std::string& error,
                             std::optional<std::size_t> argIndex) {
  if (want) {
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_TRUE(got->RawEquals(*want))
        << "got " << got->DebugString() << ", want " << want->DebugString();
  } else {
    ASSERT_FALSE(got.has_value()) << got->DebugString();
    EXPECT_EQ(got.error().Text(), error);
    EXPECT_EQ(got.error().ArgIndex(), argIndex);
  }
}

}  // namespace ovpolicy::value::testing
