#include "vyr/json/segmented_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vyr/json/navigation.h"
#include "vyr/json/node.h"
#include "vyr/json/parser.h"
#include "vyr/json/scratch_list.h"

namespace ovpolicy::vyr::json {
namespace {

constexpr std::size_t kRun = SegmentedList<int>::kRunItems;

// The property name of item `i`.
std::string Key(std::size_t i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

// Lists collected in a scratch list and moved into runs keep every item, in order, at every
// length around the run boundaries; each list reuses the scratch list the one before left.
TEST(SegmentedListTest, MovedRunsKeepEveryItemInOrder) {
  ScratchList<std::unique_ptr<std::size_t>> scratch;
  const std::size_t lengths[] = {
      0, 1, 7, kRun - 1, kRun, kRun + 1, 2 * kRun, 2 * kRun + 1, 3 * kRun + 17, 5};
  for (std::size_t n : lengths) {
    NodeArena* arena = NodeArena::New();
    {
      scratch.Clear();
      for (std::size_t i = 0; i < n; ++i) scratch.Append(std::make_unique<std::size_t>(i * 3));
      SegmentedList<std::unique_ptr<std::size_t>> list{
          NodeArenaAllocator<std::unique_ptr<std::size_t>>(arena)};
      scratch.MoveIntoRuns(list);
      EXPECT_EQ(scratch.Size(), 0u) << n;
      ASSERT_EQ(list.size(), n);
      EXPECT_EQ(list.empty(), n == 0);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(*list[i], i * 3) << n << " at " << i;
      std::size_t at = 0;
      for (const std::unique_ptr<std::size_t>& item : list) ASSERT_EQ(*item, 3 * at++) << n;
      EXPECT_EQ(at, n);
      EXPECT_EQ(static_cast<std::size_t>(list.end() - list.begin()), n);
      // Run by run the items come in the same order, the first run full before the next.
      EXPECT_EQ(list.RunCount(), n <= kRun ? 1 : 1 + (n - 1) / kRun) << n;
      std::size_t seen = 0;
      for (std::size_t r = 0; r < list.RunCount(); ++r) {
        for (const std::unique_ptr<std::size_t>& item : list.Run(r)) {
          ASSERT_EQ(*item, 3 * seen++) << n << " run " << r;
        }
      }
      EXPECT_EQ(seen, n);
      std::size_t visited = 0;
      list.ForEach(
          [&](const std::unique_ptr<std::size_t>& item) { EXPECT_EQ(*item, 3 * visited++) << n; });
      EXPECT_EQ(visited, n);
      // AllOf asks in order and stops at the first item that fails, in whichever run it is.
      for (std::size_t stop : {n / 2, n - 1, n}) {
        std::size_t asked = 0;
        const bool all = list.AllOf([&](const std::unique_ptr<std::size_t>& item) {
          EXPECT_EQ(*item, 3 * asked) << n;
          ++asked;
          return *item != 3 * stop;
        });
        EXPECT_EQ(all, stop >= n) << n << " stop " << stop;
        EXPECT_EQ(asked, std::min(stop + 1, n)) << n << " stop " << stop;
      }
      if (n > 0) {
        EXPECT_EQ(*list.front(), 0u);
        EXPECT_EQ(*list.back(), (n - 1) * 3) << n;
        // A sorted search over the whole list finds every item where it is.
        const std::size_t probe = ((n - 1) / 2) * 3;
        auto it = std::lower_bound(list.begin(), list.end(), probe,
                                   [](const auto& p, std::size_t v) { return *p < v; });
        EXPECT_EQ(static_cast<std::size_t>(it - list.begin()), (n - 1) / 2) << n;
      }
    }
    arena->Done();
  }
}

// A list of one run made by hand (of any length) reads as that run; its copy takes heap memory
// and keeps the items.
TEST(SegmentedListTest, OneRunByHandAndCopies) {
  NodeList<int> items;
  for (int i = 0; i < static_cast<int>(2 * kRun + 5); ++i) items.push_back(i);
  const SegmentedList<int> list(std::move(items));
  ASSERT_EQ(list.size(), 2 * kRun + 5);
  EXPECT_EQ(list[kRun + 3], static_cast<int>(kRun + 3));
  EXPECT_EQ(list.back(), static_cast<int>(2 * kRun + 4));
  const SegmentedList<int> copy = list;
  EXPECT_EQ(copy.get_allocator().Arena, nullptr);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), list.begin(), list.end()));
  EXPECT_TRUE(SegmentedList<int>().empty());
}

// A parsed object and array longer than several runs keep every item in order, in the tree's
// arena, and the context of an offset inside a late value is found through the ordered search.
TEST(SegmentedListTest, LongParsedListsKeepOrderAndNavigate) {
  const std::size_t n = 3 * kRun + 10;
  std::string src = "{";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string num = std::to_string(i);
    if (i > 0) src += ',';
    src.append("\"k").append(num).append("\":[").append(num).append(",{}]");
  }
  src += "}";
  const ParseResult res = ParseFileContent(src, "t.json", vyr::kInitialPos);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const ObjectVal* obj = AsObject(res.Root);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->Attrs.size(), n);
  EXPECT_NE(obj->Attrs.get_allocator().Arena, nullptr);
  std::size_t i = 0;
  for (const ObjectAttr& a : obj->Attrs) {
    ASSERT_EQ(a.Name, Key(i));
    const ArrayVal* arr = AsArray(a.Value);
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->Values.size(), 2u);
    ASSERT_EQ(AsNumber(arr->Values[0])->Text, std::to_string(i));
    ++i;
  }
  // A copy of a list of several runs takes heap memory, for its runs too, and outlives the
  // tree.
  const SegmentedList<ObjectAttr> copy = obj->Attrs;
  EXPECT_EQ(copy.get_allocator().Arena, nullptr);
  ASSERT_EQ(copy.size(), n);
  for (std::size_t k : {std::size_t{0}, kRun - 1, kRun, 2 * kRun + 1, n - 1})
    EXPECT_EQ(copy[k].Name, Key(k)) << k;
  EXPECT_EQ(copy.back().Name, Key(n - 1));
  const std::size_t late = n - 3;
  std::string key = "\"";
  key += Key(late);
  key += "\":[";
  const auto inner = static_cast<std::int64_t>(src.find(key) + key.size());
  const Navigation nav(res.Root);
  EXPECT_EQ(nav.ContextString(inner), Key(late));
  EXPECT_EQ(nav.ContextString(inner + static_cast<std::int64_t>(std::to_string(late).size()) + 1),
            Key(late) + "[1]");

  std::string arrSrc = "[";
  for (std::size_t k = 0; k < n; ++k) {
    if (k > 0) arrSrc += ',';
    arrSrc += '"';
    arrSrc += std::to_string(k);
    arrSrc += '"';
  }
  arrSrc += "]";
  const ParseResult arrRes = ParseFileContent(arrSrc, "t.json", vyr::kInitialPos);
  ASSERT_TRUE(arrRes.Diags.empty()) << arrRes.Diags.Error();
  const ArrayVal* arr = AsArray(arrRes.Root);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(arr->Values.size(), n);
  for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(AsString(arr->Values[k])->Value, std::to_string(k));
}

}  // namespace
}  // namespace ovpolicy::vyr::json
