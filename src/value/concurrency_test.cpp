// Many threads reading, iterating and comparing shared values (run under the thread sanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "value/refine.h"

#include "value/value.h"

namespace ovpolicy::value {
namespace {

TEST(ConcurrencyTest, SharedValuesAreSafeToRead) {
  std::vector<TypedValue> strings;
  for (int i = 0; i < 50; ++i) strings.push_back(StringVal("item-" + std::to_string(i)));
  const TypedValue set = SetVal(strings).value();
  const TypedValue list = ListVal(strings).value().Mark(SensitiveMark());
  const TypedValue obj =
      ObjectVal({{"set", set}, {"list", list}, {"big", ParseNumberVal("0.125").value()},
                 {"u", RefineNotNull(UnknownVal(ValueType::Number()))}})
          .value();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        TypedValue copy = obj;  // shared node, concurrent reference counting
        if (copy.GetAttr("set").LengthInt() != 50) failures++;
        int n = 0;
        for (Element e : copy.GetAttr("list").Elements()) {
          if (!e.value.HasMark(SensitiveMark())) failures++;
          ++n;
        }
        if (n != 50) failures++;
        // "u" is unknown, so the whole comparison is unknown; the list alone compares equal.
        if (Equals(copy, obj).IsKnown()) failures++;
        if (!Equals(copy.GetAttr("list"), list).Unmark().first.True()) failures++;
        if (!copy.RawEquals(obj)) failures++;
        auto [plain, marks] = copy.UnmarkDeep();
        if (plain.ContainsMarked() || marks.empty()) failures++;
        TypedValue sum = AddValues(copy.GetAttr("big"), NumberIntVal(t)).value();
        if (LessThan(sum, NumberIntVal(t)).True()) failures++;
        if (!set.HasIndex(strings[(t + round) % 50]).True()) failures++;
        if (copy.Type().FriendlyName() != "object") failures++;
        Walk(copy, [](const ValuePath&, const TypedValue&) { return true; });
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::value
