// Mode `schemavalidate`: policy files through `New`, provider schemas through `NewSchemaSet`,
// then the schema checks of resource types, provider labels and module sources.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_function_row.h"
#include "casetest/mode_policy_files_common.h"
#include "casetest/mode_runtime_common.h"
#include "casetest/mode_runtime_plugins.h"
#include "casetest/policy_print.h"
#include "policy/engine.h"
#include "policy/schemavalidate/find.h"
#include "policy/schemavalidate/schema_set.h"
#include "value/type_json.h"

namespace ovpolicy::casetest {
namespace {

namespace sv = policy::schemavalidate;

// The first word of `s` (a quoted text when it starts with a quote), taken off it.
std::optional<std::string> Word(std::string_view& s, std::string& out) {
  s = TrimSpaces(s);
  if (s.starts_with("\"")) return TakeQuoted(s, out);
  const std::size_t end = s.find_first_of(" \t");
  // Without a blank, `end` is npos: the whole rest becomes the word and `s` becomes empty. An
  // empty `s` gives an empty word and no error, so callers test what they need themselves.
  out = std::string(s.substr(0, end));
  s = end == std::string_view::npos ? std::string_view() : TrimSpaces(s.substr(end));
  return std::nullopt;
}

// The names of `local=A,B,...`; an empty item is an empty name.
std::vector<std::string> SplitNames(std::string_view list) {
  // Text after the last comma is always an item: `a,,b` gives `a`, an empty name and `b`, and an
  // empty list gives one empty name.
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = list.find(',');
    out.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

// `= TYPEJSON` read with the value library's type reader.
std::optional<std::string> ParseTypeJson(std::string_view rest, value::ValueType& out) {
  // `out` is written only on success, so a failed read leaves the caller's type as it was.
  if (!rest.starts_with("=")) return "want = TYPEJSON";
  auto t = value::TypeFromJson(TrimSpaces(rest.substr(1)));
  if (!t) return "bad type JSON: " + t.error().Text();
  out = std::move(t).value();
  return std::nullopt;
}

// One line of the `schemas` section.
std::optional<std::string> ParseSchemaLine(std::string_view line,
                                           std::vector<sv::ProviderSchema>& out) {
  // Lines build on each other: `provider` starts a new schema at the end of `out`, and the
  // `config`, `resource` and `datasource` lines after it fill that last one until the next
  // `provider` line. The line order in the section therefore matters.
  std::string_view rest = line;
  std::string word;
  if (auto err = Word(rest, word)) return err;
  if (word == "provider") {
    sv::ProviderSchema p;
    if (auto err = Word(rest, p.Type)) return err;
    p.Config = value::ValueType::EmptyObject();  // as the validate command fills an absent one
    if (rest.starts_with("local=")) {
      p.LocalNames = SplitNames(rest.substr(6));
    } else if (!rest.empty()) {
      return "want provider TYPE [local=NAME,...]";
    }
    out.push_back(std::move(p));
    return std::nullopt;
  }
  // Guards the `back()` below, which must not be called on an empty vector.
  if (out.empty()) return "a provider line must come first";
  sv::ProviderSchema& p = out.back();
  if (word == "config") return ParseTypeJson(rest, p.Config);
  if (word == "resource" || word == "datasource") {
    std::string name;
    if (auto err = Word(rest, name)) return err;
    value::ValueType t;
    // The type is read before the map is touched, so a bad line adds no entry. A name that occurs
    // twice keeps its last type.
    if (auto err = ParseTypeJson(rest, t)) return err;
    (word == "resource" ? p.Resources : p.DataSources)[name] = std::move(t);
    return std::nullopt;
  }
  return "unknown schema line \"" + word + "\"";
}

// One line of the `find` section: KIND NAME.
struct FindRequest {
  // The line as written, printed above its findings.
  std::string header;
  std::string kind;
  std::string name;
};

std::optional<std::string> ParseFindLine(std::string_view line, std::vector<FindRequest>& out) {
  FindRequest r;
  r.header = std::string(line);
  std::string_view rest = line;
  if (auto err = Word(rest, r.kind)) return err;
  // Rejecting other kinds here is what lets the final `else` in RunSchemaValidate stand for
  // `module`.
  if (r.kind != "resource" && r.kind != "provider" && r.kind != "module") {
    return "want resource, provider or module, not \"" + r.kind + "\"";
  }
  if (auto err = Word(rest, r.name)) return err;
  if (!rest.empty()) return "want KIND NAME";
  out.push_back(std::move(r));
  return std::nullopt;
}

// Reads all sections first, then builds an engine from the policy files and a schema set from the
// `schemas` section, and finally runs one check per `find` line against both. Problems with the
// sections or the engine end the run as mode errors; diagnostics of the schema set are an output
// and do not stop the checks.
ModeResult RunSchemaValidate(const CaseFile& file) {
  ModeResult res;
  const PolicyCase pc = ReadPolicyCase(file);
  if (pc.Error) return ModeError(*pc.Error);
  const PolicyCaseFiles& files = pc.Files;
  // A missing section and an empty one differ: without it NewSchemaSet is not called at all, while
  // an empty one builds a set from an empty list.
  std::optional<std::vector<sv::ProviderSchema>> schemas;
  if (const Section* s = file.Find("schemas")) {
    schemas.emplace();
    if (auto err = ForEachCaseLine(
            s->Content, [&](std::string_view line) { return ParseSchemaLine(line, *schemas); })) {
      return ModeError("schemas: " + *err);
    }
  }
  std::vector<FindRequest> requests;
  if (auto err = ForEachCaseLine(file.Find("find")->Content, [&](std::string_view line) {
        return ParseFindLine(line, requests);
      })) {
    return ModeError("find: " + *err);
  }

  policy::EngineOpts opts;
  pc.ApplyInputs(opts);
  policy::NewResult built;
  {
    // The inner block limits `env`, made from the case's environment, to the call of New. `built`
    // is declared outside because the checks below still need its engine.
    ScopedEnv env(pc.Inputs.Env);
    built = policy::New(trace::Context(), files.Files, opts);
  }
  // The engine is built even when parsing had errors. The joined list, parse diagnostics first,
  // then decides; warnings alone let the run go on.
  vyr::Diagnostics setup = files.ParseDiags;
  setup.Extend(built.Diags);
  if (setup.HasErrors())
    return ModeError("the policy files do not build an engine: " + setup.Error());

  sv::NewSchemaSetResult set;
  // `set` owns the schemas and the checks borrow a raw pointer to them, so it has to live until
  // the loop is done.
  if (schemas) set = sv::NewSchemaSet(*schemas);
  res.Outputs.emplace_back("schemaset", FormatPolicyDiagnostics(set.Diags));

  std::vector<std::string> findings;
  for (const FindRequest& r : requests) {
    // The header is printed even when the check reports nothing, so each request can be found in
    // the output.
    findings.push_back(r.header);
    vyr::Diagnostics found;
    if (r.kind == "resource") {
      found = sv::FindResourceType(trace::Context(), *built.Engine, set.Set.get(), r.name);
    } else if (r.kind == "provider") {
      found = sv::FindProviderLabel(trace::Context(), *built.Engine, set.Set.get(), r.name);
    } else {
      // Module sources are checked against the engine alone; no schema set is passed.
      found = sv::FindModuleSource(trace::Context(), *built.Engine, r.name);
    }
    for (auto& line : FormatPolicyDiagnostics(found, "  ")) findings.push_back(std::move(line));
  }
  res.Outputs.emplace_back("findings", std::move(findings));
  return res;
}

// `schemas` is in the second list because a case may leave it out, while `find` is read without a
// null check.
const ModeTable kModes{
    {Mode{"schemavalidate",
          "policy files and provider schemas through the schema checks of the validate command",
          {"files", "find"},
          {"options", "schemas"},
          {"schemaset", "findings"},
          RunSchemaValidate}}};

}  // namespace
}  // namespace ovpolicy::casetest
