// Many threads reading, iterating and comparing shared values (run under the thread sanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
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
  const TypedValue obj = ObjectVal({{"set", set},
                                    {"list", list},
                                    {"big", ParseNumberVal("0.125").value()},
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
          if (!e.Value.HasMark(SensitiveMark())) failures++;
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

// Strings of 1,017 to 1,032 bytes keep their node in a block from a per-thread stack of free
// ones: blocks made on one thread are freed on another and reused there, and values outlive
// the stack of the thread that made them (thread-local ones its end, the stack's own reaper
// included). Every string is checked where it is read, so a block handed out twice shows.
TEST(ConcurrencyTest, KilobyteStringBlocksMoveBetweenThreads) {
  constexpr int kThreads = 8;
  constexpr int kStrings = 300;
  auto text = [](int t, int i) {
    std::string s(1017 + (t * 7 + i) % 16, static_cast<char>('a' + t));
    const std::string tag = std::to_string(i);
    s.replace(0, tag.size(), tag);
    return s;
  };
  std::vector<std::vector<TypedValue>> made(kThreads);
  std::atomic<int> failures{0};
  auto run = [&](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& th : threads) th.join();
  };
  run([&](int t) {
    thread_local TypedValue kept = StringVal(text(t, -1));
    for (int i = 0; i < kStrings; ++i) {
      TypedValue passing = StringVal(text(t, i + kStrings));  // freed at once, then reused
      if (passing.AsString() != text(t, i + kStrings)) failures++;
      made[t].push_back(StringVal(text(t, i)));
    }
    if (kept.AsString() != text(t, -1)) failures++;
  });
  run([&](int t) {
    const int from = (t + 1) % kThreads;
    for (int i = 0; i < kStrings; ++i) {
      if (made[from][i].AsString() != text(from, i)) failures++;
    }
    made[from].clear();  // the blocks fill this thread's stack, the rest are freed
    for (int i = 0; i < kStrings; ++i) made[from].push_back(StringVal(text(t, i)));
  });
  for (int t = 0; t < kThreads; ++t) {
    const int by = (t + kThreads - 1) % kThreads;
    for (int i = 0; i < kStrings; ++i) {
      if (made[t][i].AsString() != text(by, i)) failures++;
    }
  }
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::value
