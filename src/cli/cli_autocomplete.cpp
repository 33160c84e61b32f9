// The framework's completion set-up: the request check and the completion tree of the table.
#include "cli/cli.h"
#include "cli/shell_installer.h"

namespace ovpolicy::cli {

namespace {

constexpr std::string_view kDefaultInstallFlag = "autocomplete-install";
constexpr std::string_view kDefaultUninstallFlag = "autocomplete-uninstall";

// The shell installer behind the framework's installer setting.
class RealInstaller : public Installer {
 public:
  // The system is consulted only when an install or uninstall is really asked for, not when this
  // object is created.
  std::optional<errors::Error> Install(std::string_view cmd) override {
    return ShellInstaller::FromSystem().Install(cmd);
  }
  std::optional<errors::Error> Uninstall(std::string_view cmd) override {
    return ShellInstaller::FromSystem().Uninstall(cmd);
  }
};

}  // namespace

void CLI::InitAutocomplete() {
  // The names are filled in even without a completion request, because the argument scan needs
  // them on ordinary runs too.
  if (AutocompleteInstall.empty()) AutocompleteInstall = kDefaultInstallFlag;
  if (AutocompleteUninstall.empty()) AutocompleteUninstall = kDefaultUninstallFlag;
  if (!AutocompleteInstaller) AutocompleteInstaller = std::make_shared<RealInstaller>();
  completeRequest_ = complete::RequestFromEnvironment();
  if (!completeRequest_) return;  // no request: nothing is built, no factory is called
  completeRoot_ = AutocompleteSub("");
  if (!AutocompleteNoDefaultFlags) {
    for (const std::string& f : {"-" + AutocompleteInstall, "-" + AutocompleteUninstall,
                                 std::string("-help"), std::string("-version")}) {
      completeRoot_.Flags.emplace(f, complete::Predictor());
    }
  }
  completeRoot_.GlobalFlags = AutocompleteGlobalFlags;
}

// Builds the node for prefix by recursion: each distinct next word becomes a sub-command whose own
// node comes from its full name.
complete::Command CLI::AutocompleteSub(const std::string& prefix) const {
  complete::Command cmd;
  // The added space keeps "foo" from also matching "foobar"; an empty prefix walks the whole
  // table.
  const std::string walk = prefix.empty() ? prefix : prefix + " ";
  for (const auto& [full, factory] : commandTree_.WithPrefix(walk)) {
    if (full.empty()) continue;  // the default command has no word
    std::string word = full.substr(walk.size());
    if (const std::size_t sp = word.find(' '); sp != std::string::npos) word.resize(sp);
    // At the root both "foo" and "foo sub" give the word "foo", and one entry is enough.
    if (cmd.Sub.count(word) > 0 || commandHidden_.count(full) > 0) continue;
    complete::Command sub = AutocompleteSub(full);
    errors::Result<CommandPtr> made = factory();
    // A command whose factory fails keeps its word and sub-commands but offers no arguments or
    // flags of its own.
    if (made.ok()) {
      if (auto* ac = dynamic_cast<CommandAutocomplete*>(made.value().get())) {
        sub.Args = ac->AutocompleteArgs();
        sub.Flags = ac->AutocompleteFlags();
      }
    }
    cmd.Sub.emplace(std::move(word), std::move(sub));
  }
  return cmd;
}

}  // namespace ovpolicy::cli
