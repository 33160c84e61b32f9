#include "cli/cli.h"

#include <algorithm>
#include <ctime>

#include "cli/fd_writer.h"
#include "cli/help.h"
#include "cli/help_template.h"
#include "cli/mock_command.h"
#include "cli/shell_installer.h"
#include "cli/text.h"
#include "stdlog/log.h"
#include "stdlog/stderr.h"
#include "unicode/quote.h"

namespace ovpolicy::cli {

namespace {

constexpr std::string_view kDefaultInstallFlag = "autocomplete-install";
constexpr std::string_view kDefaultUninstallFlag = "autocomplete-uninstall";

constexpr std::string_view kPlaceholderHelp =
    "This command is accessed by using one of the subcommands below.";

constexpr std::string_view kMisplacedFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

constexpr std::string_view kDefaultHelpTemplate =
    "{{.Help}}{{if gt (len .Subcommands) 0}}\n\nSubcommands:\n"
    "{{- range $value := .Subcommands }}\n    {{ $value.NameAligned }}    {{ $value.Synopsis }}"
    "{{ end }}\n{{- end }}";

bool IsHelpFlag(const std::string& a) { return a == "-h" || a == "-help" || a == "--help"; }
bool IsVersionFlag(const std::string& a) { return a == "-v" || a == "-version" || a == "--version"; }
bool IsFlagNamed(const std::string& a, std::string_view name) {
  const std::string_view v = a;
  return (v.size() == name.size() + 1 && v[0] == '-' && v.substr(1) == name) ||
         (v.size() == name.size() + 2 && v.substr(0, 2) == "--" && v.substr(2) == name);
}

// The shell installer behind the framework's installer setting.
class RealInstaller : public Installer {
 public:
  std::optional<errors::Error> Install(std::string_view cmd) override {
    return ShellInstaller::FromSystem().Install(cmd);
  }
  std::optional<errors::Error> Uninstall(std::string_view cmd) override {
    return ShellInstaller::FromSystem().Uninstall(cmd);
  }
};

}  // namespace

void CLI::Init() {
  if (initialised_) return;
  initialised_ = true;
  if (!HelpFunc) HelpFunc = BasicHelpFunc(Name.empty() ? "app" : Name);
  if (HelpWriter == nullptr) HelpWriter = &StderrWriter();
  if (ErrorWriter == nullptr) ErrorWriter = HelpWriter;
  commandHidden_.insert(HiddenCommands.begin(), HiddenCommands.end());

  for (const auto& [name, factory] : Commands) {
    std::string key(TrimSpace(name));
    if (key.find(' ') != std::string::npos) commandNested_ = true;
    commandTree_.Insert(std::move(key), factory);
  }
  if (commandNested_) {
    std::set<std::string> missing;
    for (const auto& [name, factory] : commandTree_.All()) {
      std::string parent = name;
      for (std::size_t sp; (sp = parent.rfind(' ')) != std::string::npos;) {
        parent.resize(sp);
        if (commandTree_.Find(parent) == nullptr) missing.insert(parent);
      }
    }
    for (const std::string& parent : missing) {
      commandTree_.Insert(parent, [] {
        auto m = std::make_shared<MockCommand>();
        m->HelpText = std::string(kPlaceholderHelp);
        m->RunResult = ShowHelpResult;
        return errors::Result<CommandPtr>(CommandPtr(std::move(m)));
      });
    }
  }
  if (Autocomplete) InitAutocomplete();
  ProcessArgs();
}

void CLI::InitAutocomplete() {
  if (AutocompleteInstall.empty()) AutocompleteInstall = kDefaultInstallFlag;
  if (AutocompleteUninstall.empty()) AutocompleteUninstall = kDefaultUninstallFlag;
  if (!autocompleteInstaller) autocompleteInstaller = std::make_shared<RealInstaller>();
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

complete::Command CLI::AutocompleteSub(const std::string& prefix) const {
  complete::Command cmd;
  const std::string walk = prefix.empty() ? prefix : prefix + " ";
  for (const auto& [full, factory] : commandTree_.WithPrefix(walk)) {
    if (full.empty()) continue;  // the default command has no word
    std::string word = full.substr(walk.size());
    if (const std::size_t sp = word.find(' '); sp != std::string::npos) word.resize(sp);
    if (cmd.Sub.count(word) > 0 || commandHidden_.count(full) > 0) continue;
    complete::Command sub = AutocompleteSub(full);
    errors::Result<CommandPtr> made = factory();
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

void CLI::ProcessArgs() {
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    if (arg == "--") break;
    if (IsHelpFlag(arg)) {
      isHelp_ = true;
      continue;
    }
    if (Autocomplete) {
      if (IsFlagNamed(arg, AutocompleteInstall)) {
        isAutocompleteInstall_ = true;
        continue;
      }
      if (IsFlagNamed(arg, AutocompleteUninstall)) {
        isAutocompleteUninstall_ = true;
        continue;
      }
    }
    if (!subcommand_.empty()) continue;
    if (IsVersionFlag(arg)) {
      isVersion_ = true;
      continue;
    }
    if (arg.empty()) continue;
    if (arg[0] == '-') {
      topFlags_.push_back(arg);
      continue;
    }
    std::size_t taken = 1;
    if (commandNested_) {
      if (arg.find(' ') != std::string::npos) {
        subcommand_.clear();
        break;
      }
      std::string joined = arg;
      std::size_t run = 1;
      for (; i + run < Args.size(); ++run) {
        const std::string& next = Args[i + run];
        if (next.empty() || next[0] == '-' || next.find(' ') != std::string::npos) break;
        joined += " " + next;
      }
      const std::optional<std::string> key = commandTree_.LongestPrefix(joined);
      if (key && (key->size() == joined.size() || joined[key->size()] == ' ')) {
        subcommand_ = *key;
        taken = static_cast<std::size_t>(std::count(key->begin(), key->end(), ' ')) + 1;
      } else {
        subcommand_ = arg;
      }
    } else {
      subcommand_ = arg;
    }
    subcommandArgs_.assign(Args.begin() + static_cast<std::ptrdiff_t>(i + taken), Args.end());
    i += taken - 1;
  }
  if (subcommand_.empty() && commandTree_.Find("") != nullptr) {
    std::vector<std::string> args = topFlags_;
    args.insert(args.end(), subcommandArgs_.begin(), subcommandArgs_.end());
    subcommandArgs_ = std::move(args);
    topFlags_.clear();
  }
}

RunResult CLI::Run() {
  Init();
  if (Autocomplete && completeRequest_) {
    const complete::Answer answer = complete::Complete(completeRoot_, *completeRequest_);
    for (const std::string& line : answer.Trace) {
      stdlog::WriteAll(2, "complete " + stdlog::FormatLine(line, std::time(nullptr)));
    }
    std::string out;
    for (const std::string& c : answer.Candidates) out += c + "\n";
    stdlog::WriteAll(1, out);
    return {};
  }
  if (isVersion_ && !Version.empty()) {
    HelpWriter->Write(Version + "\n");
    return {};
  }
  if (isHelp_ && subcommand_.empty()) {
    HelpWriter->Write(HelpFunc(HelpCommands("")) + "\n");
    return {};
  }
  if (Autocomplete) {
    if (Name.empty()) {
      return {1, errors::Error("internal error: CLI.Name must be specified for autocomplete to work")};
    }
    if (isAutocompleteInstall_ && isAutocompleteUninstall_) {
      return {1, errors::Error("Either the autocomplete install or uninstall flag may be "
                               "specified, but not both.")};
    }
    if (isAutocompleteInstall_) {
      std::optional<errors::Error> err = autocompleteInstaller->Install(Name);
      return {err ? 1 : 0, std::move(err)};
    }
    if (isAutocompleteUninstall_) {
      std::optional<errors::Error> err = autocompleteInstaller->Uninstall(Name);
      return {err ? 1 : 0, std::move(err)};
    }
  }
  const CommandFactory* factory = commandTree_.Find(subcommand_);
  if (factory == nullptr) {
    ErrorWriter->Write(HelpFunc(HelpCommands(SubcommandParent())) + "\n");
    return {127, std::nullopt};
  }
  errors::Result<CommandPtr> made = (*factory)();
  if (!made.ok()) return {1, made.error()};
  Command& command = *made.value();
  if (isHelp_) {
    CommandHelp(*HelpWriter, command);
    return {};
  }
  if (!topFlags_.empty()) {
    ErrorWriter->Write(kMisplacedFlags);
    CommandHelp(*ErrorWriter, command);
    return {1, std::nullopt};
  }
  const int code = command.Run(subcommandArgs_);
  if (code == ShowHelpResult) {
    CommandHelp(*ErrorWriter, command);
    return {1, std::nullopt};
  }
  return {code, std::nullopt};
}

bool CLI::IsHelp() {
  Init();
  return isHelp_;
}

bool CLI::IsVersion() {
  Init();
  return isVersion_;
}

std::string CLI::Subcommand() {
  Init();
  return subcommand_;
}

std::vector<std::string> CLI::SubcommandArgs() {
  Init();
  return subcommandArgs_;
}

CommandMap CLI::HelpCommands(const std::string& prefix) const {
  std::string p = prefix;
  if (!p.empty() && p.back() != ' ') p += ' ';
  CommandMap out;
  for (auto& [name, factory] : commandTree_.WithPrefix(p)) {
    if (name.find(' ', p.size()) != std::string::npos) continue;
    if (commandHidden_.count(name) > 0) continue;
    out.emplace_hint(out.end(), name, factory);
  }
  return out;
}

std::string CLI::SubcommandParent() const {
  // A flat table has no parents, also for a name that holds a space.
  if (subcommand_.empty() || !commandNested_) return "";
  std::string_view sub = subcommand_;
  while (!sub.empty() && sub.back() == ' ') sub.remove_suffix(1);
  const std::size_t sp = sub.rfind(' ');
  return sp == std::string_view::npos ? "" : std::string(sub.substr(0, sp));
}

void CLI::CommandHelp(Writer& out, Command& command) const {
  std::string text;
  if (auto* custom = dynamic_cast<CommandHelpTemplate*>(&command)) {
    text = custom->HelpTemplate();
  } else {
    text = std::string(kDefaultHelpTemplate);
  }
  if (text.empty() || text.back() != '\n') text += '\n';

  errors::Result<Template> parsed = Template::Parse("root", text);
  if (!parsed.ok()) {
    const std::string message = "Internal error! Failed to parse command help template: " +
                                parsed.error().Message() + "\n";
    parsed = Template::Parse("root", message);
    if (!parsed.ok()) {  // the parse error quotes template actions: show it as it is
      out.Write(message);
      return;
    }
  }

  TemplateValue::Map data;
  data.emplace("Name", Name);
  data.emplace("SubcommandName", subcommand_);
  data.emplace("Help", command.Help());
  TemplateValue::List subs;
  if (commandNested_) {
    const CommandMap children = HelpCommands(subcommand_);
    std::size_t longest = 0;
    for (const auto& [name, factory] : children) longest = std::max(longest, name.size());
    for (const auto& [name, factory] : children) {
      errors::Result<CommandPtr> made = factory();
      if (!made.ok()) {
        ErrorWriter->Write("Error instantiating " + unicode::Quote(name) + ": " + made.error().Message());
        continue;
      }
      const std::size_t sp = name.rfind(' ');
      const std::string word = sp == std::string::npos ? name : name.substr(sp + 1);
      TemplateValue::Map entry;
      entry.emplace("Name", word);
      entry.emplace("NameAligned", word + std::string(longest - name.size(), ' '));
      entry.emplace("Help", made.value()->Help());
      entry.emplace("Synopsis", made.value()->Synopsis());
      subs.emplace_back(std::move(entry));
    }
  }
  data.emplace("Subcommands", std::move(subs));

  std::string rendered;
  std::optional<errors::Error> err = parsed.value().Execute(TemplateValue(std::move(data)), rendered);
  out.Write(rendered);
  if (err) ErrorWriter->Write("Internal error rendering help: " + err->Message());
}

}  // namespace ovpolicy::cli
