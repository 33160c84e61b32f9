/*
 * Tests LoadModule on the built module and on files it has to refuse. The accepted module is
 * checked against the same table that the program's listings are built from, so the two cannot
 * drift apart unnoticed. The refusals cover each stage of loading and check both the common prefix
 * and the specific reason.
 */
#include "main/module_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "casetest/ov/temp_dir.h"
#include "main/module_table.h"
#include "version/version.h"

namespace ovpolicy::main {
namespace {

struct Listed {
  std::string_view Name;
  std::string_view Synopsis;
};
#define OVPOLICY_TEST_ROW(name, synopsis, cls) Listed{name, synopsis},
constexpr Listed kListed[] = {OVPOLICY_MODULE_COMMANDS(OVPOLICY_TEST_ROW)};
#undef OVPOLICY_TEST_ROW

TEST(Module, MakesEveryListedCommandWithTheSummaryTheListingsShow) {
  const errors::Result<const ModuleInterface*> loaded = LoadModule(OVPOLICY_MODULE);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  const meta::streams::Streams streams;
  for (const Listed& row : kListed) {
    // Calls through the record's function pointer, the same way ModuleCommands::Make does.
    const cli::CommandPtr command = loaded.value()->Make(row.Name, streams);
    ASSERT_NE(command, nullptr) << row.Name;
    EXPECT_EQ(command->Synopsis(), row.Synopsis);
    EXPECT_EQ(command->Help().rfind("Usage: ovpolicy " + std::string(row.Name), 0), 0u)
        << command->Help();
  }
  // A name outside the module table gives a null pointer rather than an error; turning that into a
  // message is left to the caller.
  EXPECT_EQ(loaded.value()->Make("version", streams), nullptr);  // the program's own
  EXPECT_EQ(loaded.value()->Make("", streams), nullptr);
}

TEST(Module, LoadingTwiceGivesTheSameInterface) {
  const auto a = LoadModule(OVPOLICY_MODULE);
  const auto b = LoadModule(OVPOLICY_MODULE);
  ASSERT_TRUE(a.ok() && b.ok());
  // dlopen hands back the object already loaded, so the exported record has the same address both
  // times.
  EXPECT_EQ(a.value(), b.value());
}

TEST(Module, RefusalsCarryTheReason) {
  const casetest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string text = dir.path() + "/text.so";
  std::ofstream(text) << std::string(256, '#') << "\n";  // long enough to be read as ELF
  const std::string missing = dir.path() + "/libovpolicy_commands.so";
  // The cases follow LoadModule's order: dlopen fails for the first two, dlsym for the third, then
  // the interface number and the program version are compared. For example, 999 against 1 gives "
  // has interface 999, not 1".
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {missing, missing + ": cannot open shared object file: No such file or directory"},
      {text, text + ": invalid ELF header"},
      {MODULE_NO_RECORD, "undefined symbol: ovpolicy_command_module"},
      {MODULE_OTHER_INTERFACE, std::string(MODULE_OTHER_INTERFACE) + " has interface 999, not 1"},
      {MODULE_OTHER_VERSION,
       std::string(MODULE_OTHER_VERSION) + " was built for ovpolicy 0.0.1, not " + std::string(version::kVersion)},
  };
  for (const auto& c : cases) {
    const errors::Result<const ModuleInterface*> loaded = LoadModule(c.path);
    ASSERT_FALSE(loaded.ok()) << c.path;
    const std::string& message = loaded.error().Message();
    EXPECT_EQ(message.rfind("loading the command module: ", 0), 0u) << message;
    // Searched for anywhere, because the loader's text may put a path before the reason.
    EXPECT_NE(message.find(c.want), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace ovpolicy::main
