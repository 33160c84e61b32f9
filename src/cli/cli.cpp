/*
 * Turns a command table and an argument list into one decision and an exit code. Init runs once,
 * from Run or from whichever query comes first: it fills in defaults, builds the command tree,
 * adds placeholders for absent parents, prepares completion and scans the arguments into member
 * state. Run then tests that state in a fixed order: completion request, version, general help,
 * install flags, command lookup. Settings therefore have to be complete before the first call of
 * either kind.
 */
#include "cli/cli.h"

#include <algorithm>
#include <ctime>

#include "cli/fd_writer.h"
#include "cli/help.h"
#include "cli/mock_command.h"
#include "stdlog/log.h"
#include "stdlog/stderr.h"
#include "strings/trim.h"

namespace ovpolicy::cli {

namespace {

constexpr std::string_view kPlaceholderHelp =
    "This command is accessed by using one of the subcommands below.";

constexpr std::string_view kMisplacedFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

bool IsHelpFlag(const std::string& a) { return a == "-h" || a == "-help" || a == "--help"; }
bool IsVersionFlag(const std::string& a) {
  return a == "-v" || a == "-version" || a == "--version";
}
// Accepts exactly one or two dashes before the whole name: for "inst", both "-inst" and "--inst"
// match, while "---inst" and "-inst=1" fail the length test.
bool IsFlagNamed(const std::string& a, std::string_view name) {
  const std::string_view v = a;
  return (v.size() == name.size() + 1 && v[0] == '-' && v.substr(1) == name) ||
         (v.size() == name.size() + 2 && v.substr(0, 2) == "--" && v.substr(2) == name);
}

}  // namespace

void CLI::Init() {
  if (initialised_) return;
  initialised_ = true;
  if (!HelpFunc) HelpFunc = BasicHelpFunc(Name.empty() ? "app" : Name);
  if (HelpWriter == nullptr) HelpWriter = &StderrWriter();
  // Has to follow the HelpWriter default, because it copies that pointer.
  if (ErrorWriter == nullptr) ErrorWriter = HelpWriter;
  commandHidden_.insert(HiddenCommands.begin(), HiddenCommands.end());

  for (const auto& [name, factory] : Commands) {
    // Outer spaces go first, so that only a space between words marks the table as nested.
    std::string key(strings::TrimUnicodeSpace(name));
    if (key.find(' ') != std::string::npos) commandNested_ = true;
    commandTree_.Insert(std::move(key), factory);
  }
  if (commandNested_) {
    // Gathered in a set, so a parent shared by several commands is inserted once.
    std::set<std::string> missing;
    for (const auto& [name, factory] : commandTree_.All()) {
      std::string parent = name;
      // Cuts one word per turn: "deep a b" yields "deep a" and then "deep".
      for (std::size_t sp; (sp = parent.rfind(' ')) != std::string::npos;) {
        parent.resize(sp);
        if (commandTree_.Find(parent) == nullptr) missing.insert(parent);
      }
    }
    for (const std::string& parent : missing) {
      commandTree_.Insert(parent, [] {
        auto m = std::make_shared<MockCommand>();
        m->HelpText = std::string(kPlaceholderHelp);
        // Running a placeholder makes Run print its help and end with 1.
        m->RunResult = ShowHelpResult;
        return errors::Result<CommandPtr>(CommandPtr(std::move(m)));
      });
    }
  }
  // Must precede the scan, which compares arguments with the flag names defaulted here; an empty
  // name would match a lone "-".
  if (Autocomplete) InitAutocomplete();
  ProcessArgs();
}

void CLI::ProcessArgs() {
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    // Flags after "--" belong to the command; subcommandArgs_ was copied when the name was found,
    // so it still holds the "--" itself.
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
    // Once the name is known, only help and install flags still matter to the scan.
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
      // Such an argument could be confused with joined words, so the scan ends without a name and
      // Run looks up the empty one.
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
      // The key must end at a word boundary: for "foo bar bazz" the key "foo bar baz" is followed
      // by "z", so the name falls back to "foo".
      if (key && (key->size() == joined.size() || joined[key->size()] == ' ')) {
        subcommand_ = *key;
        // A key with n spaces used up n + 1 arguments: "foo bar" takes two.
        taken = static_cast<std::size_t>(std::count(key->begin(), key->end(), ' ')) + 1;
      } else {
        subcommand_ = arg;
      }
    } else {
      subcommand_ = arg;
    }
    subcommandArgs_.assign(Args.begin() + static_cast<std::ptrdiff_t>(i + taken), Args.end());
    // The loop's own increment accounts for the last word.
    i += taken - 1;
  }
  // With a default command, leading flags become its arguments; clearing topFlags_ keeps Run from
  // reporting them as misplaced.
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
  // Without a version text the flag falls through to the later decisions.
  if (isVersion_ && !Version.empty()) {
    HelpWriter->Write(Version + "\n");
    return {};
  }
  if (isHelp_ && subcommand_.empty()) {
    HelpWriter->Write(HelpFunc(HelpCommands("")) + "\n");
    return {};
  }
  if (Autocomplete) {
    // Checked even when no install flag was given, so a nameless application with completion on
    // runs no command.
    if (Name.empty()) {
      return {1,
              errors::Error("internal error: CLI.Name must be specified for autocomplete to work")};
    }
    if (isAutocompleteInstall_ && isAutocompleteUninstall_) {
      return {1, errors::Error("Either the autocomplete install or uninstall flag may be "
                               "specified, but not both.")};
    }
    if (isAutocompleteInstall_) {
      std::optional<errors::Error> err = AutocompleteInstaller->Install(Name);
      // Braces evaluate left to right, so err is tested before it is moved.
      return {err ? 1 : 0, std::move(err)};
    }
    if (isAutocompleteUninstall_) {
      std::optional<errors::Error> err = AutocompleteInstaller->Uninstall(Name);
      return {err ? 1 : 0, std::move(err)};
    }
  }
  const CommandFactory* factory = commandTree_.Find(subcommand_);
  if (factory == nullptr) {
    // Lists the siblings of the name that was not found, or the top level when it has no parent.
    ErrorWriter->Write(HelpFunc(HelpCommands(SubcommandParent())) + "\n");
    return {127, std::nullopt};
  }
  errors::Result<CommandPtr> made = (*factory)();
  if (!made.ok()) return {1, made.error()};
  // The reference points into what made holds, so made has to outlive every use of it.
  Command& command = *made.value();
  // Tested before the misplaced flags, so "-x foo -h" still prints help and ends with 0.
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

}  // namespace ovpolicy::cli
