// Mode inputs: parses flag arguments with a set holding only the input flags, then builds the
// policy inputs from input files of a fresh directory, the given environment and the flags.
#include <cstdio>
#include <memory>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "flags/flag_set.h"
#include "meta/inputs/inputs.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::casetest {
namespace {

// Turns one case into three outputs: a line for each policy input, the flag error or "none", and
// the diagnostics. RunInputs binds the input flags to a flag set, parses the args section with it,
// then asks the object those flags filled for the policy options. A flag error skips that last
// step, so the inputs and diagnostics stay empty beside the error text. InputLine tells the kinds
// of input apart by their dynamic type and quotes a name that is not plain.
std::string InputLine(const std::string& name, const policy::lang::Input& input) {
  std::string line = IsPlainName(name) ? name : QuoteBytes(name);
  if (const auto* v = dynamic_cast<const policy::lang::ValueInput*>(&input)) {
    return line + " value " + FormatValue(v->Value);
  }
  if (const auto* s = dynamic_cast<const policy::lang::StringInput*>(&input)) {
    return line + " string " + QuoteBytes(s->Value);
  }
  return line + " unknown input kind";
}

ModeResult RunInputs(const CaseFile& file) {
  ModeResult res;
  if (auto e = NoArgs(file)) return ModeError(*e);
  WorkTree work(file.Find("tree"));
  if (work.error()) return ModeError(*work.error());
  const std::vector<Placeholder>& placeholders = work.Placeholders();
  std::vector<std::string> args;
  for (const std::string& line : SectionLines(file.Find("args"))) {
    // Expanded before parsing, so that a flag can name a file of the tree although its directory
    // is new on each run; the diagnostics are folded back with the same placeholders below.
    args.push_back(ExpandPlaceholders(line, placeholders));
  }
  const std::vector<std::string> env = SectionLines(file.Find("env"));

  flags::FlagSet set("test");
  std::FILE* usage = std::tmpfile();  // the usage listing is not part of the expectation
  if (usage == nullptr) return ModeError("cannot make a temporary file");
  set.SetOutput(fileno(usage));
  std::shared_ptr<meta::inputs::Inputs> in = meta::inputs::Flags(set);
  const std::optional<errors::Error> flagErr = set.Parse(args);
  // The set was given a bare descriptor, so the file has to stay open until Parse has returned.
  // Closing a tmpfile also deletes it.
  std::fclose(usage);

  std::vector<std::string> inputs;
  std::vector<std::string> diags;
  if (!flagErr) {
    vyr::vyrparse::Parser parser;
    meta::inputs::PolicyOptsResult opts = in->ToPolicyOpts(parser, env);
    for (const auto& [name, input] : opts.Inputs) inputs.push_back(InputLine(name, *input));
    diags = FormatDiagnostics(opts.Diags);
    for (std::string& line : diags) line = ApplyPlaceholders(line, placeholders);
  }
  res.Outputs.emplace_back("inputs", std::move(inputs));
  res.Outputs.emplace_back("flag-error",
                           std::vector<std::string>{flagErr ? flagErr->Message() : "none"});
  res.Outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

const ModeTable kModes{
    {Mode{"inputs",
          "parses input flags (args), then builds the policy inputs from input files (tree), env "
          "and the flags in a fresh directory",
          {"args"},
          {"env", "tree"},
          {"inputs", "flag-error", "diagnostics"},
          RunInputs}}};

}  // namespace
}  // namespace ovpolicy::casetest
