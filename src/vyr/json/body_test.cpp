#include "vyr/json/body.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vyr/json/file.h"

namespace ovpolicy::vyr::json {
namespace {

const BodySchema kSchema{{{"a", false}, {"b", true}}, {{"res", {"type", "name"}}}};

// PartialContent leaves the body it is called on alone: the same call again gives the same
// content, and only the returned rest hides what was consumed.
TEST(JsonBodyTest, PartialContentDoesNotChangeTheBody) {
  FileResult f = Parse(R"({"a": 1, "b": 2, "res": {"t": {"n": {}}}, "c": 3})", "t.json");
  ASSERT_TRUE(f.Diags.empty());
  PartialContentResult first = f.JsonBody->PartialContent(kSchema);
  PartialContentResult second = f.JsonBody->PartialContent(kSchema);
  EXPECT_TRUE(first.Diags.empty()) << first.Diags.Error();
  EXPECT_EQ(first.Content->Attributes.size(), 2u);
  EXPECT_EQ(second.Content->Attributes.size(), 2u);
  ASSERT_EQ(first.Content->Blocks.size(), 1u);
  EXPECT_EQ(first.Content->Blocks[0]->Labels, (std::vector<std::string>{"t", "n"}));

  AttributesResult rest = first.Remain->JustAttributes();
  EXPECT_EQ(rest.Attributes.size(), 1u);
  EXPECT_EQ(rest.Attributes.count("c"), 1u);
  EXPECT_EQ(f.JsonBody->JustAttributes().Attributes.size(), 4u);

  // The rest of the rest still hides the first schema's names.
  PartialContentResult again = first.Remain->PartialContent(kSchema);
  EXPECT_TRUE(again.Content->Attributes.empty());
  EXPECT_TRUE(again.Content->Blocks.empty());
  ASSERT_EQ(again.Diags.size(), 1u);
  EXPECT_EQ(again.Diags[0]->Summary, "Missing required argument");
}

// The body operations may run from several threads at once on one tree.
TEST(JsonBodyTest, ConcurrentContent) {
  FileResult f = Parse(R"([{"a": 1, "res": {"t": {"n": [{}, {}]}}}, {"b": 2, "zz": 0}])", "t.json");
  ASSERT_TRUE(f.Diags.empty());
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        ContentResult c = f.JsonBody->Content(kSchema);
        if (c.Content->Attributes.size() != 2 || c.Content->Blocks.size() != 2 ||
            c.Diags.size() != 1)
          return;
        if (c.Diags[0]->Summary != "Extraneous JSON object property") return;
      }
      ok[t] = 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
}

}  // namespace
}  // namespace ovpolicy::vyr::json
