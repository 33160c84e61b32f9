#include "main/entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ovpolicy::main {
namespace {

constexpr const char* kMissing = "/nonexistent/libovpolicy_commands.so";

// The table over `module`, with each command made once.
std::vector<std::pair<std::string, errors::Result<cli::CommandPtr>>> Made(
    const std::shared_ptr<ModuleCommands>& module, const meta::streams::Streams& streams) {
  std::vector<std::pair<std::string, errors::Result<cli::CommandPtr>>> out;
  for (const auto& [name, factory] : Commands(meta::Meta{&streams}, module)) {
    out.emplace_back(name, factory());
  }
  return out;
}

TEST(Entry, TheTableHoldsTestValidateAndVersionWithoutLoadingTheModule) {
  const meta::streams::Streams streams;
  // Listings need no module: stand-ins from an unloadable path still give their summaries.
  const auto module = std::make_shared<ModuleCommands>(streams, std::string(kMissing));
  const auto made = Made(module, streams);
  const std::pair<const char*, const char*> want[] = {
      {"test", "Test Orvane Policy files."},
      {"validate", "Validate Orvane policies configuration files."},
      {"version", "Prints the ovpolicy version"}};
  ASSERT_EQ(made.size(), std::size(want));
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(made[i].first, want[i].first);
    ASSERT_TRUE(made[i].second.ok()) << made[i].second.error().Message();
    EXPECT_EQ(made[i].second.value()->Synopsis(), want[i].second);
  }
}

// The made command of `name` in `made`.
const errors::Result<cli::CommandPtr>& At(
    const std::vector<std::pair<std::string, errors::Result<cli::CommandPtr>>>& made, std::string_view name) {
  for (const auto& [n, r] : made) {
    if (n == name) return r;
  }
  static const errors::Result<cli::CommandPtr> none(errors::Error("no such command in the table"));
  return none;
}

TEST(Entry, TheChosenCommandLoadsTheModuleOrFailsWithTheLoaderText) {
  const meta::streams::Streams streams;
  const auto loaded = std::make_shared<ModuleCommands>(streams, std::string(OVPOLICY_MODULE));
  loaded->Choose("validate");
  const auto real = Made(loaded, streams);
  ASSERT_TRUE(At(real, "validate").ok()) << At(real, "validate").error().Message();
  EXPECT_EQ(At(real, "validate").value()->Help().rfind("Usage: ovpolicy validate [--policies=", 0), 0u);

  const auto missing = std::make_shared<ModuleCommands>(streams, std::string(kMissing));
  missing->Choose("validate");
  const auto failed = Made(missing, streams);
  ASSERT_FALSE(At(failed, "validate").ok());
  EXPECT_EQ(At(failed, "validate").error().Message(),
            std::string("loading the command module: ") + kMissing +
                ": cannot open shared object file: No such file or directory");
  EXPECT_TRUE(At(failed, "version").ok());  // version is the program's own

  const auto unknown = std::make_shared<ModuleCommands>(
      streams, errors::Result<std::string>(errors::Error("readlink /proc/self/exe: gone")));
  unknown->Choose("validate");
  EXPECT_EQ(At(Made(unknown, streams), "validate").error().Message(), "readlink /proc/self/exe: gone");
}

TEST(Entry, AStandInRunsAndExplainsThroughTheModule) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out != nullptr && err != nullptr);
  const meta::streams::Streams streams(meta::streams::Stream(::fileno(out)),
                                       meta::streams::Stream(::fileno(err)), {});
  const auto loaded = std::make_shared<ModuleCommands>(streams, std::string(OVPOLICY_MODULE));
  const cli::CommandPtr standIn = loaded->Factories().at("validate")().value();
  EXPECT_EQ(standIn->Help().rfind("Usage: ovpolicy validate [--policies=", 0), 0u);

  const auto missing = std::make_shared<ModuleCommands>(streams, std::string(kMissing));
  const cli::CommandPtr broken = missing->Factories().at("validate")().value();
  EXPECT_EQ(broken->Synopsis(), "Validate Orvane policies configuration files.");
  EXPECT_EQ(broken->Help(), std::string("loading the command module: ") + kMissing +
                                ": cannot open shared object file: No such file or directory");
  EXPECT_EQ(broken->Run({}), 1);
  std::string text(4096, '\0');
  std::rewind(err);
  text.resize(std::fread(text.data(), 1, text.size(), err));
  EXPECT_EQ(text, std::string("loading the command module: ") + kMissing +
                      ": cannot open shared object file: No such file or directory\n");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace ovpolicy::main
