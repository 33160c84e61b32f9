#include "policy/configs/policy_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "policy/configs/file_records.h"
#include "policy/configs/local_parser.h"
#include "policy/configs/policy_block_parser.h"
#include "policy/configs/read_ahead.h"
#include "trace/context.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::configs {
namespace {

TEST(LabelsLessTest, OrdersByFirstLabelThenByName) {
  const struct {
    std::pair<std::string, std::string> a, b;
    bool less;  // a before b
  } cases[] = {
      {{"aws_s3", "z"}, {"aws_sqs", "a"}, true},  // the first label decides
      {{"aws_sqs", "a"}, {"aws_s3", "z"}, false},
      {{"aws", "z"}, {"aws_s3", "a"}, true},  // a prefix sorts first
      {{"aws_s3", "a"}, {"aws", "z"}, false},
      {{"t", "named_1"}, {"t", "named_10"}, true},  // equal first labels: the name decides
      {{"t", "named_10"}, {"t", "named_1"}, false},
      {{"t", "b"}, {"t", "a"}, false},
      {{"t", "same"}, {"t", "same"}, false},  // equal is not less, either way
      {{"", ""}, {"", "x"}, true},
  };
  const LabelsLess less;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.first + "." + c.a.second + " < " + c.b.first + "." + c.b.second);
    EXPECT_EQ(less(addrs::ResourcePolicy{c.a.first, c.a.second},
                   addrs::ResourcePolicy{c.b.first, c.b.second}),
              c.less);
    EXPECT_EQ(less(addrs::ProviderPolicy{c.a.first, c.a.second},
                   addrs::ProviderPolicy{c.b.first, c.b.second}),
              c.less);
    EXPECT_EQ(less(addrs::ModulePolicy{c.a.first, c.a.second},
                   addrs::ModulePolicy{c.b.first, c.b.second}),
              c.less);
    // A node's address against labels, either way round, by the same order.
    const auto file = std::make_shared<const runtime::framework::File>();
    const auto a = std::make_shared<const addrs::AbsoluteResourcePolicy>(
        addrs::ResourcePolicy{c.a.first, c.a.second}.Absolute(file));
    const auto b = std::make_shared<const addrs::AbsoluteModulePolicy>(
        addrs::ModulePolicy{c.b.first, c.b.second}.Absolute(file));
    EXPECT_EQ(less(a, addrs::ResourcePolicy{c.b.first, c.b.second}), c.less);
    EXPECT_EQ(less(addrs::ModulePolicy{c.a.first, c.a.second}, b), c.less);
  }
}

// Reads the resource policies of a file of the policy set "set" as the policy block parser does.
class ResourcePolicyReadTest : public ::testing::Test {
 protected:
  // The parse result of `source`'s resource policies; their lists and blocks go to `data_`.
  ParseResult Read(const char* source) {
    parsed_ = vyr::vyrsyntax::ParseConfig(source, "set/a.policy.vyr", vyr::kInitialPos);
    EXPECT_FALSE(parsed_.Diags.HasErrors()) << parsed_.Diags.Error();
    file_ = std::make_unique<const runtime::framework::File>(
        runtime::framework::File{"set/a.policy.vyr", "a.policy.vyr", parsed_.File, {}, "", "set"});
    return parser_.Parse(trace::Context(), *file_, data_, parsed_.File->Body);
  }

  vyr::vyrsyntax::ConfigResult parsed_;
  std::unique_ptr<const runtime::framework::File> file_;
  ResourcePolicyParser parser_{std::make_shared<FileRecords>()};
  PolicyFiles data_;
};

// The lists of the policies declared for a label hold the addresses of the policies' own
// nodes, which they keep alive, in parse order: no copy of an address and of its file record.
TEST_F(ResourcePolicyReadTest, ThePolicyListsHoldTheNodesOwnAddresses) {
  ParseResult out = Read(
      "resource_policy \"t\" \"a\" {\n}\nresource_policy \"t\" \"b\" {\n}\n"
      "resource_policy \"u\" \"c\" {\n}\n");
  const PolicyFiles& data = data_;
  ASSERT_FALSE(out.Diags.HasErrors()) << out.Diags.Error();
  ASSERT_EQ(out.Nodes.size(), 3u);
  ASSERT_EQ(data.ResourcePolicies.size(), 2u);
  const auto& t = data.ResourcePolicies.at("t");
  const auto& u = data.ResourcePolicies.at("u");
  ASSERT_EQ(t.size(), 2u);
  ASSERT_EQ(u.size(), 1u);
  const std::shared_ptr<const addrs::AbsoluteResourcePolicy> listed[] = {t[0], t[1], u[0]};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* node = dynamic_cast<const runtime::ResourcePolicy*>(out.Nodes[i].second.Impl.get());
    ASSERT_NE(node, nullptr) << i;
    EXPECT_EQ(listed[i].get(), &node->Address) << i;
    EXPECT_EQ(listed[i]->String(), out.Nodes[i].first) << i;
  }
  EXPECT_EQ(t[1]->ResourcePolicy.Name, "b");
  // The set's map of blocks holds the same addresses, in label order, with their blocks' ranges.
  const PolicyFile& set = *data.Files.at("set");
  ASSERT_EQ(set.ResourcePolicies.size(), 3u);
  std::size_t at = 0;
  for (const auto& [address, range] : set.ResourcePolicies) {
    const auto* node =
        dynamic_cast<const runtime::ResourcePolicy*>(out.Nodes[at].second.Impl.get());
    ASSERT_NE(node, nullptr) << at;
    EXPECT_EQ(address, listed[at]) << at;
    EXPECT_EQ(range, node->GetRange()) << at;
    ++at;
  }
  // An entry keeps its node alive once the parse result is gone.
  const std::weak_ptr<const runtime::framework::graph::GraphNode> first = out.Nodes[0].second.Impl;
  out = ParseResult();
  EXPECT_FALSE(first.expired());
  EXPECT_EQ(t[0]->File->Path, "set/a.policy.vyr");
  // One record of the file for all its policies.
  EXPECT_EQ(t[1]->File, t[0]->File);
  EXPECT_EQ(u[0]->File, t[0]->File);
}

// The operations of a resource policy are found by the address its listed entry holds, and
// they are the node's own; a policy of no operations has no entry.
TEST_F(ResourcePolicyReadTest, TheOperationsAreTheNodesOwnByItsListedAddress) {
  const ParseResult out = Read(
      "resource_policy \"t\" \"a\" {\n  operations = [\"delete\"]\n}\n"
      "resource_policy \"t\" \"b\" {\n}\n"
      "resource_policy \"t\" \"c\" {\n  operations = [\"update\", \"delete\"]\n}\n");
  const PolicyFiles& data = data_;
  ASSERT_FALSE(out.Diags.HasErrors()) << out.Diags.Error();
  const auto& t = data.ResourcePolicies.at("t");
  ASSERT_EQ(t.size(), 3u);
  const types::Operations want[] = {{types::Operation::Delete},
                                    {types::Operation::Create, types::Operation::Update},
                                    {types::Operation::Update, types::Operation::Delete}};
  ASSERT_EQ(data.ResourcePolicyOperations.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* node = dynamic_cast<const runtime::ResourcePolicy*>(out.Nodes[i].second.Impl.get());
    ASSERT_NE(node, nullptr) << i;
    auto found = data.ResourcePolicyOperations.find(t[i].get());
    ASSERT_NE(found, data.ResourcePolicyOperations.end()) << i;
    EXPECT_EQ(found->second, &node->Operations) << i;
    EXPECT_EQ(*found->second, want[i]) << i;
  }
}

// The locals of a file, set-level and a policy's own, and its policies hold one record of the
// file between them.
TEST(PolicyFilesTest, TheLocalsAndPoliciesOfAFileShareOneRecordOfIt) {
  vyr::vyrsyntax::ConfigResult parsed = vyr::vyrsyntax::ParseConfig(
      "locals {\n  a = 1\n}\nlocals {\n  b = 2\n}\n"
      "resource_policy \"t\" \"p\" {\n  locals {\n    c = 3\n  }\n}\n",
      "set/a.policy.vyr", vyr::kInitialPos);
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  const runtime::framework::File file{
      "set/a.policy.vyr", "a.policy.vyr", parsed.File, {}, "", "set"};
  PolicyFiles data;
  auto records = std::make_shared<FileRecords>();
  LocalParser locals(records);
  ResourcePolicyParser policies(records);
  ParseResult top = locals.Parse(trace::Context(), file, data, parsed.File->Body);
  ASSERT_FALSE(top.Diags.HasErrors()) << top.Diags.Error();
  ParseResult own = policies.Parse(trace::Context(), file, data, top.Remain);
  ASSERT_FALSE(own.Diags.HasErrors()) << own.Diags.Error();
  ASSERT_EQ(top.Nodes.size(), 2u);
  ASSERT_EQ(own.Nodes.size(), 1u);
  const auto* a = dynamic_cast<const runtime::LocalExpression*>(top.Nodes[0].second.Impl.get());
  const auto* b = dynamic_cast<const runtime::LocalExpression*>(top.Nodes[1].second.Impl.get());
  const auto* p = dynamic_cast<const runtime::ResourcePolicy*>(own.Nodes[0].second.Impl.get());
  ASSERT_TRUE(a != nullptr && b != nullptr && p != nullptr);
  ASSERT_EQ(p->GetLocals().size(), 1u);
  const runtime::framework::File* shared = a->Address.File.get();
  EXPECT_NE(shared, &file);
  EXPECT_EQ(*shared, file);
  EXPECT_EQ(b->Address.File.get(), shared);
  EXPECT_EQ(p->GetLocals()[0]->Address.File.get(), shared);
  EXPECT_EQ(p->Address.File.get(), shared);
  EXPECT_EQ(records->Of(file).get(), shared);
}

// Read ahead on the parse pool (16 files or more), a file's locals and policies hold the same
// one record of it.
TEST(PolicyFilesTest, ReadAheadTheLocalsAndPoliciesOfAFileShareOneRecordOfIt) {
  runtime::framework::FileMap files;
  for (std::size_t i = 0; i < kReadAheadFiles; ++i) {
    const std::string path = "set/p" + std::to_string(i) + ".policy.vyr";
    vyr::vyrsyntax::ConfigResult parsed = vyr::vyrsyntax::ParseConfig(
        "locals {\n  top" + std::to_string(i) + " = 1\n}\nresource_policy \"t\" \"p" +
            std::to_string(i) + "\" {\n  locals {\n    own = 3\n  }\n}\n",
        path, vyr::kInitialPos);
    ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
    files.emplace(runtime::framework::File{path, path.substr(4), parsed.File, {}, "", "set"},
                  parsed.File);
  }
  PolicyFiles data;
  auto records = std::make_shared<FileRecords>();
  LocalParser locals(records);
  ResourcePolicyParser policies(records);
  locals.ReadAhead(files);
  policies.ReadAhead(files);
  const runtime::framework::File* seen = nullptr;
  for (const auto& [file, parsed] : files) {
    ParseResult top = locals.Parse(trace::Context(), file, data, parsed->Body);
    ASSERT_FALSE(top.Diags.HasErrors()) << top.Diags.Error();
    ParseResult own = policies.Parse(trace::Context(), file, data, top.Remain);
    ASSERT_FALSE(own.Diags.HasErrors()) << own.Diags.Error();
    ASSERT_EQ(top.Nodes.size(), 1u);
    ASSERT_EQ(own.Nodes.size(), 1u);
    const auto* l = dynamic_cast<const runtime::LocalExpression*>(top.Nodes[0].second.Impl.get());
    const auto* p = dynamic_cast<const runtime::ResourcePolicy*>(own.Nodes[0].second.Impl.get());
    ASSERT_TRUE(l != nullptr && p != nullptr);
    ASSERT_EQ(p->GetLocals().size(), 1u);
    const runtime::framework::File* shared = l->Address.File.get();
    EXPECT_EQ(*shared, file);
    EXPECT_NE(shared, seen);
    EXPECT_EQ(p->Address.File.get(), shared) << file.Path;
    EXPECT_EQ(p->GetLocals()[0]->Address.File.get(), shared) << file.Path;
    seen = shared;
  }
}

}  // namespace
}  // namespace ovpolicy::policy::configs
