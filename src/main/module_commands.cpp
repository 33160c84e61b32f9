#include "main/module_commands.h"

#include <utility>
#include <vector>

#include "main/module_loader.h"
#include "main/module_table.h"
#include "unicode/quote.h"

namespace ovpolicy::main {
namespace {

struct Row {
  std::string_view Name;
  std::string_view Synopsis;
};

// Drops `cls`, so the command classes need not be declared here.
#define OVPOLICY_MODULE_ROW(name, synopsis, cls) Row{name, synopsis},
constexpr Row kRows[] = {OVPOLICY_MODULE_COMMANDS(OVPOLICY_MODULE_ROW)};
#undef OVPOLICY_MODULE_ROW

// A module command in listings: its summary comes from the table, anything more from the
// command the module makes.
class StandIn : public cli::Command {
 public:
  StandIn(std::shared_ptr<ModuleCommands> owner, const meta::streams::Streams& streams, Row row)
      : owner_(std::move(owner)), streams_(streams), row_(row) {}

  std::string Synopsis() override { return std::string(row_.Synopsis); }

  std::string Help() override {
    errors::Result<cli::CommandPtr> made = owner_->Make(row_.Name);
    // Help has no way to report failure, so a loading error becomes the help text itself.
    return made.ok() ? made.value()->Help() : made.error().Message();
  }

  int Run(const std::vector<std::string>& args) override {
    errors::Result<cli::CommandPtr> made = owner_->Make(row_.Name);
    if (!made.ok()) {
      (void)streams_.Eprintln(made.error().Message());
      return 1;
    }
    return made.value()->Run(args);
  }

 private:
  std::shared_ptr<ModuleCommands> owner_;
  const meta::streams::Streams& streams_;
  Row row_;
};

}  // namespace

ModuleCommands::ModuleCommands(const meta::streams::Streams& streams,
                               errors::Result<std::string> path)
    : streams_(streams), path_(std::move(path)) {}

void ModuleCommands::Choose(std::string name) { chosen_ = std::move(name); }

bool ModuleCommands::ChoseModuleCommand() const {
  for (const Row& row : kRows) {
    if (row.Name == chosen_) return true;
  }
  return false;
}

cli::CommandMap ModuleCommands::Factories() {
  cli::CommandMap out;
  for (const Row& row : kRows) {
    // shared_from_this needs this object to be held by a shared_ptr already; the captured `self`
    // then keeps it alive as long as any factory.
    out.emplace(std::string(row.Name),
                [self = shared_from_this(), row]() -> errors::Result<cli::CommandPtr> {
                  // Compared when the factory runs, not when the map is built.
                  if (self->chosen_ == row.Name) return self->Make(row.Name);
                  return cli::CommandPtr(std::make_shared<StandIn>(self, self->streams_, row));
                });
  }
  return out;
}

errors::Result<cli::CommandPtr> ModuleCommands::Make(std::string_view name) {
  // Only a successful load is remembered; after a failure `module_` stays null and the next call
  // tries again.
  if (module_ == nullptr) {
    if (!path_.ok()) return path_.error();
    errors::Result<const ModuleInterface*> loaded = LoadModule(path_.value());
    if (!loaded.ok()) return loaded.error();
    module_ = loaded.value();
  }
  cli::CommandPtr command = module_->Make(name, streams_);
  // A null command becomes an error here, so callers may dereference the value once ok() holds.
  if (!command) {
    return errors::Error("the command module " + path_.value() + " has no command " +
                         unicode::Quote(name));
  }
  return command;
}

}  // namespace ovpolicy::main
