// The framework's listings and the help of one command.
#include <algorithm>

#include "cli/cli.h"
#include "cli/help_template.h"
#include "unicode/quote.h"

namespace ovpolicy::cli {

namespace {

// The "{{-" markers trim the newline before them, so each row supplies its own leading newline and
// none is left over after the last.
constexpr std::string_view kDefaultHelpTemplate =
    "{{.Help}}{{if gt (len .Subcommands) 0}}\n\nSubcommands:\n"
    "{{- range $value := .Subcommands }}\n    {{ $value.NameAligned }}    {{ $value.Synopsis }}"
    "{{ end }}\n{{- end }}";

}  // namespace

// Returns the direct, visible children: for "foo" it keeps "foo bar" and drops "foo bar baz",
// which has another space after the prefix.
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

// Gives "foo" for "foo bar" and an empty string for "foo", which makes the caller list the top
// level.
std::string CLI::SubcommandParent() const {
  // A flat table has no parents, also for a name that holds a space.
  if (subcommand_.empty() || !commandNested_) return "";
  std::string_view sub = subcommand_;
  while (!sub.empty() && sub.back() == ' ') sub.remove_suffix(1);
  const std::size_t sp = sub.rfind(' ');
  return sp == std::string_view::npos ? "" : std::string(sub.substr(0, sp));
}

// Chooses the command's own template or the default one, fills it with names, help and children,
// and renders it to out, while failures in children or rendering go to ErrorWriter.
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
    const std::string message =
        "Internal error! Failed to parse command help template: " + parsed.error().Message() + "\n";
    // The message replaces the broken template and passes through the normal rendering below, so
    // it ends up on out.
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
    // Measured over all children, including those whose factory fails below.
    std::size_t longest = 0;
    for (const auto& [name, factory] : children) longest = std::max(longest, name.size());
    for (const auto& [name, factory] : children) {
      errors::Result<CommandPtr> made = factory();
      if (!made.ok()) {
        ErrorWriter->Write("Error instantiating " + unicode::Quote(name) + ": " +
                           made.error().Message());
        continue;
      }
      const std::size_t sp = name.rfind(' ');
      const std::string word = sp == std::string::npos ? name : name.substr(sp + 1);
      TemplateValue::Map entry;
      entry.emplace("Name", word);
      // Padding by full names works because siblings share their prefix: beside "foo zipzap" (10),
      // "foo bar" (7) gets 3 spaces.
      entry.emplace("NameAligned", word + std::string(longest - name.size(), ' '));
      entry.emplace("Help", made.value()->Help());
      entry.emplace("Synopsis", made.value()->Synopsis());
      subs.emplace_back(std::move(entry));
    }
  }
  data.emplace("Subcommands", std::move(subs));

  std::string rendered;
  std::optional<errors::Error> err =
      parsed.value().Execute(TemplateValue(std::move(data)), rendered);
  // Written before the error is looked at, so text rendered up to a failure is still shown.
  out.Write(rendered);
  if (err) ErrorWriter->Write("Internal error rendering help: " + err->Message());
}

}  // namespace ovpolicy::cli
