/*
 * Calls the string rows by their full names, as taken from the standard table, and checks them
 * against independent models. Slicing and reversal are compared with the same operations on a list
 * of known clusters, so the expected text never depends on the segmentation under test. Splitting
 * is checked by joining the parts again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stdlib/rows_testing.h"
#include "value/function.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using testing::StandardRow;
using value::TypedValue;

// A failed call is recorded as a test failure and yields an empty string, so the caller's
// comparison still runs. The text is copied because `got` ends with the function.
std::string CallString(const char* name, std::vector<TypedValue> args) {
  auto got = StandardRow(name).Call(args);
  if (!got) {
    ADD_FAILURE() << name << ": " << got.error().Text();
    return {};
  }
  return std::string(got->AsString());
}

// Clusters that stay whole and unchanged next to each other and under NFC.
const char* const kClusters[] = {"a",       "\u00e9",
                                 "q\u0307", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                 "\r\n",    "\U0001F1E9\U0001F1EA",
                                 "\uD55C",  "z"};

// Joins the half-open range [from, to); an empty range gives an empty string.
std::string Join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t k = from; k < to; ++k) s += parts[k];
  return s;
}

// substr and strrev on random texts of known clusters agree with slicing the cluster list.
TEST(StringRows, SubstrAndStrrevCountClusters) {
  // The fixed seed makes every run use the same texts.
  std::mt19937 rng(115);
  for (int round = 0; round < 200; ++round) {
    // Zero to seven clusters, so empty text is covered too.
    std::vector<std::string> parts(rng() % 8);
    for (std::string& p : parts) p = kClusters[rng() % std::size(kClusters)];
    const std::string text = Join(parts, 0, parts.size());
    const auto n = static_cast<std::int64_t>(parts.size());

    std::string reversed;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) reversed += *it;
    ASSERT_EQ(CallString("core::strrev", {value::StringVal(text)}), reversed);

    // Offsets go one step beyond the text on both sides. With three clusters, -4 is clamped to 0
    // and 4 to 3, which leaves nothing to take.
    for (std::int64_t offset = -n - 1; offset <= n + 1; ++offset) {
      for (std::int64_t length = -1; length <= n + 1; ++length) {
        std::int64_t start = offset < 0 ? std::max<std::int64_t>(0, offset + n) : offset;
        start = std::min(start, n);
        const std::int64_t end = length < 0 ? n : std::min(n, start + length);
        const std::string want = Join(parts, static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(std::max(start, end)));
        ASSERT_EQ(CallString("core::substr", {value::StringVal(text), value::NumberIntVal(offset),
                                              value::NumberIntVal(length)}),
                  want)
            << "offset " << offset << " length " << length << " of " << n << " clusters";
      }
    }
  }
}

// split and join undo each other for any non-empty separator.
TEST(StringRows, JoinUndoesSplit) {
  const char* const texts[] = {"", "a", ",", "a,b", ",a,,b,", "\u00e9,\u00e9", "a,,"};
  for (const char* text : texts) {
    auto parts = StandardRow("core::split").Call({{value::StringVal(","), value::StringVal(text)}});
    // Must stop the test on failure, because `parts` is dereferenced next.
    ASSERT_TRUE(parts) << text;
    EXPECT_EQ(CallString("core::join", {value::StringVal(","), *parts}), text);
  }
}

}  // namespace
}  // namespace ovpolicy::stdlib
