/*
 * Checks the lookup of the Node modules against a temporary directory that gains one module at a
 * time.
 */
#include "casetest/ov/node_peer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "casetest/ov/temp_dir.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

TEST(NodePeerMissingTest, NamesTheFirstMissingModuleUntilAllAreThere) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string launcher = dir.Path() + "/ovpeer";
  const std::string modules = dir.Path() + "/node_modules";

  // With both modules absent, the one checked first is named.
  auto none = NodePeerMissing(launcher);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, "the Node peer has no " + modules + "/@grpc/grpc-js: run scripts/setup");

  // An empty directory is enough, since only the existence of the path is tested. The launcher
  // file itself is never created.
  fs::create_directories(modules + "/@grpc/grpc-js");
  auto codec = NodePeerMissing(launcher);
  ASSERT_TRUE(codec.has_value());
  EXPECT_EQ(*codec, "the Node peer has no " + modules + "/@msgpack/msgpack: run scripts/setup");

  fs::create_directories(modules + "/@msgpack/msgpack");
  EXPECT_EQ(NodePeerMissing(launcher), std::nullopt);
}

}  // namespace
}  // namespace ovpolicy::casetest
