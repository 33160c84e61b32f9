/*
 * Collects policy inputs from repeated command-line flags, the environment and attribute files,
 * and merges them into one map by name. The two flag values fill up while the flag set parses;
 * `ToPolicyOpts` runs afterwards and reads them without changing them. It writes the sources in
 * rising precedence, so plain map assignment is all that overriding takes. Values from files are
 * evaluated expressions, while those from the environment and the flags stay raw text.
 */
#include "meta/inputs/inputs.h"

#include <unistd.h>

#include "unicode/quote.h"
#include "vyr/body.h"

extern char** environ;

namespace ovpolicy::meta::inputs {

std::optional<errors::Error> Values::Set(std::string_view text) {
  // "a=2=3" gives the name "a" and the text "2=3"; "m=" gives an empty text.
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return errors::Error("invalid input format: " + unicode::Quote(text));
  }
  const std::string_view name = text.substr(0, eq);
  // Both checks come before either container changes, so a refused flag leaves the earlier value
  // as it was.
  if (index_.find(name) != index_.end()) {
    return errors::Error("input " + unicode::Quote(name) + " already set");
  }
  index_.emplace(std::string(name), items_.size());
  items_.emplace_back(std::string(name), std::string(text.substr(eq + 1)));
  return std::nullopt;
}

std::string Values::String() const {
  std::string out;
  for (const auto& [name, text] : items_) {
    if (!out.empty()) out += ',';
    out += name;
    out += '=';
    out += text;
  }
  return out;
}

std::optional<errors::Error> Files::Set(std::string_view path) {
  for (const std::string& p : paths_) {
    if (p == path) return errors::Error("input file " + unicode::Quote(path) + " already set");
  }
  paths_.emplace_back(path);
  return std::nullopt;
}

std::string Files::String() const {
  std::string out;
  for (const std::string& p : paths_) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

PolicyOptsResult Inputs::ToPolicyOpts(vyr::vyrparse::Parser& parser,
                                      std::span<const std::string> env) const {
  PolicyOptsResult res;
  std::map<std::string, vyr::Range, std::less<>> defined;  // where each file input was defined
  for (const std::string& path : Files.Paths()) {
    vyr::vyrparse::ParseResult parsed = parser.ParseVYRFile(path);
    res.Diags.Extend(parsed.Diags);
    // A file without a usable body contributes only its diagnostics; the remaining files are still
    // read.
    if (parsed.File == nullptr || parsed.File->Body == nullptr) continue;
    vyr::AttributesResult attrs = parsed.File->Body->JustAttributes();
    res.Diags.Extend(attrs.Diags);
    for (const auto& [name, attr] : attrs.Attributes) {
      // `defined` is filled by this loop alone, so overriding a file's value from the environment
      // or a flag is not reported.
      if (auto it = defined.find(name); it != defined.end()) {
        res.Diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Duplicate input definition",
                                             "The input " + unicode::Quote(name) +
                                                 " was defined multiple times, previously at " +
                                                 it->second.String() + ".",
                                             attr->NameRange));
        continue;
      }
      vyr::ValueResult evaluated = attr->Expr->Value(nullptr);
      res.Diags.Extend(evaluated.Diags);
      // Stored even when the evaluation reported errors, so the name still counts as defined.
      res.Inputs[name] =
          std::make_shared<const policy::lang::ValueInput>(std::move(evaluated.Value));
      defined.emplace(name, attr->Range);
    }
  }
  for (const std::string& entry : env) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = std::string_view(entry).substr(0, eq);
    // The prefix has 15 characters; a shorter name yields a shorter `substr` and fails the
    // comparison.
    if (name.substr(0, kEnvPrefix.size()) != kEnvPrefix) continue;
    res.Inputs[std::string(name.substr(kEnvPrefix.size()))] =
        std::make_shared<const policy::lang::StringInput>(entry.substr(eq + 1));
  }
  for (const auto& [name, text] : Values.Items()) {
    res.Inputs[name] = std::make_shared<const policy::lang::StringInput>(text);
  }
  return res;
}

std::shared_ptr<Inputs> Flags(flags::FlagSet& set) {
  auto in = std::make_shared<Inputs>();
  // Each aliasing pointer points at one member but shares ownership of the whole `Inputs`, so
  // holding either keeps both alive.
  set.Var(std::shared_ptr<flags::Value>(in, &in->Values), "input", "input");
  set.Var(std::shared_ptr<flags::Value>(in, &in->Files), "input-file", "input file");
  return in;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  // `environ` itself can be null, for instance after `clearenv`; the result is then empty.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace ovpolicy::meta::inputs
