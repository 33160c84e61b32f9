#include "vyr/json/navigation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "vyr/json/parser.h"

namespace ovpolicy::vyr::json {
namespace {

// The name of a property of a tree built by hand: short enough to be kept in its word, so it
// needs no room that outlives the tree.
KeptText ShortName(std::string_view name) {
  EXPECT_EQ(KeptText::Room(name.size()), 0u);
  return KeptText::Lay(nullptr, name);
}

TEST(JsonNavigationTest, ContextStrings) {
  //                       0         1         2         3         4         5
  //                       0123456789012345678901234567890123456789012345678901234
  const std::string src = "{\"a\": [{\"b\": {\"c\": 42}}], \"x\": 1, \"y.z\": {\"q\": [0, [7]]}}";
  const ParseResult res = ParseFileContent(src, "t.json", kInitialPos);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const Navigation nav(res.Root);
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("42"))), "a[0].b");
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("\"b\""))), "a[0]");
  EXPECT_EQ(nav.ContextString(6), "a");  // the opening bracket of a
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("\"x\""))), "");
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("1,"))),
            "");  // a scalar is never entered
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("7"))),
            "y.z.q[1]");  // names unchanged
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("0,"))), "y.z.q");
  EXPECT_EQ(nav.ContextString(1000), "");
  // The end byte of a range is outside it.
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("], \"x\"") + 1)), "");
}

TEST(JsonNavigationTest, RootArray) {
  const ParseResult res = ParseFileContent("[{}, {\"a\": {}}]", "t.json", kInitialPos);
  const Navigation nav(res.Root);
  EXPECT_EQ(nav.ContextString(2), "[0]");
  EXPECT_EQ(nav.ContextString(12), "[1].a");
  EXPECT_EQ(nav.ContextString(0), "");
}

// "p" and the number, the name of one of many properties.
std::string Name(int i) {
  std::string name = "p";
  name += std::to_string(i);
  return name;
}

TEST(JsonNavigationTest, ManySiblingsAndDeepNesting) {
  std::string src = "{";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) src += ", ";
    src.append("\"").append(Name(i)).append("\": {\"q\": [").append(std::to_string(i)).append("]}");
  }
  src.append(", \"deep\": ").append(900, '[').append(900, ']').append("}");
  const ParseResult res = ParseFileContent(src, "t.json", kInitialPos);
  ASSERT_TRUE(res.Diags.empty()) << res.Diags.Error();
  const Navigation nav(res.Root);
  for (int i : {0, 1, 250, 499}) {
    std::string key = "\"";
    key.append(Name(i)).append("\": ");
    const auto at = static_cast<std::int64_t>(src.find(key));
    EXPECT_EQ(nav.ContextString(at), "") << i;  // the name lies outside every value
    EXPECT_EQ(nav.ContextString(at + static_cast<std::int64_t>(key.size())), Name(i));
    EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find('[', at)) + 1), Name(i) + ".q");
  }
  std::string deep = "deep";
  for (int i = 0; i < 899; ++i) deep += "[0]";
  EXPECT_EQ(nav.ContextString(static_cast<std::int64_t>(src.find("]]"))), deep);
}

// A tree built by hand whose properties are out of source order: the first value around the
// offset is still the one named.
TEST(JsonNavigationTest, ValuesOutOfOrder) {
  auto range = [](std::int64_t start, std::int64_t end) {
    return vyr::Range{"t.json", {1, start + 1, start}, {1, end + 1, end}};
  };
  auto object = [&](std::int64_t start, std::int64_t end, NodeList<ObjectAttr> attrs = {}) {
    return std::make_shared<const ObjectVal>(std::move(attrs), range(start, end),
                                             range(start, start + 1), range(end - 1, end));
  };
  NodeList<ObjectAttr> attrs;
  attrs.push_back(ObjectAttr{ShortName("late"), object(20, 30), range(15, 19)});
  attrs.push_back(ObjectAttr{ShortName("early"), object(5, 12), range(1, 4)});
  attrs.push_back(ObjectAttr{ShortName("wide"), object(4, 31), range(0, 1)});
  const Navigation nav(object(0, 40, std::move(attrs)));
  EXPECT_EQ(nav.ContextString(25), "late");
  EXPECT_EQ(nav.ContextString(6), "early");
  EXPECT_EQ(nav.ContextString(14), "wide");
  EXPECT_EQ(nav.ContextString(35), "");
}

// Values out of order inside an object that follows an ordered one: the check goes on past
// the first object's values, so the nested values are still searched in full.
TEST(JsonNavigationTest, ValuesOutOfOrderAfterOrderedSibling) {
  auto range = [](std::int64_t start, std::int64_t end) {
    return vyr::Range{"t.json", {1, start + 1, start}, {1, end + 1, end}};
  };
  auto object = [&](std::int64_t start, std::int64_t end, NodeList<ObjectAttr> attrs = {}) {
    return std::make_shared<const ObjectVal>(std::move(attrs), range(start, end),
                                             range(start, start + 1), range(end - 1, end));
  };
  NodeList<ObjectAttr> first;
  first.push_back(ObjectAttr{ShortName("inner"), object(3, 8), range(2, 3)});
  NodeList<ObjectAttr> second;
  second.push_back(ObjectAttr{ShortName("late"), object(40, 50), range(35, 39)});
  second.push_back(ObjectAttr{ShortName("early"), object(25, 30), range(21, 24)});
  NodeList<ObjectAttr> root;
  root.push_back(ObjectAttr{ShortName("a"), object(1, 10, std::move(first)), range(0, 1)});
  root.push_back(ObjectAttr{ShortName("b"), object(20, 60, std::move(second)), range(15, 19)});
  const Navigation nav(object(0, 100, std::move(root)));
  EXPECT_EQ(nav.ContextString(5), "a.inner");
  EXPECT_EQ(nav.ContextString(27), "b.early");
  EXPECT_EQ(nav.ContextString(45), "b.late");
  EXPECT_EQ(nav.ContextString(33), "b");
}

}  // namespace
}  // namespace ovpolicy::vyr::json
