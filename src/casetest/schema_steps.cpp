/*
 * Runs the lines of a `steps` text against a parsed file and collects what each one prints.
 * RunBodyStepsMode starts the run and packs its lines into outputs; RunBodySteps splits each line
 * into words, builds a schema with ParseStepSchema where the step takes one, and leaves the
 * printing of content and the entering of blocks to the caller's hooks. The current body and the
 * blocks last read carry over from step to step, so the order of steps matters. The first error
 * ends the run.
 */
#include "casetest/schema_steps.h"

#include <cstdint>
#include <sstream>

#include "casetest/escape.h"
#include "casetest/print.h"

namespace ovpolicy::casetest {

// Items go into `schema` as they are read, so after a failure it still holds those before the bad
// one.
bool ParseStepSchema(const std::vector<std::string>& words, vyr::BodySchema& schema,
                     std::string& error) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const auto brace = w.find('{');
    if (brace != std::string::npos) {
      if (w.back() != '}' || brace == 0) {
        error = "bad block item \"" + EscapeBytes(w) + "\" (want type{} or type{a,b})";
        return false;
      }
      vyr::BlockHeaderSchema b;
      b.Type = w.substr(0, brace);
      // For `block{a,b}` the brace is at 5 and the size is 10, so this takes 3 bytes from 6:
      // `a,b`. With `type{}` it is empty and the loop below adds no label.
      const std::string labels = w.substr(brace + 1, w.size() - brace - 2);
      std::size_t start = 0;
      while (!labels.empty()) {
        const auto comma = labels.find(',', start);
        // At the last label `comma` is npos; the count is then larger than what is left, and
        // substr stops at the end of the text.
        b.LabelNames.push_back(labels.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      schema.Blocks.push_back(std::move(b));
      continue;
    }
    vyr::AttributeSchema a;
    a.Name = w;
    if (!a.Name.empty() && a.Name.back() == '!') {
      a.Required = true;
      a.Name.pop_back();
    }
    // Reached by a lone `!`, whose name is empty once the mark is taken off.
    if (a.Name.empty()) {
      error = "empty attribute item";
      return false;
    }
    schema.Attributes.push_back(std::move(a));
  }
  return true;
}

void AddIndentedDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags) {
  for (std::string& line : FormatDiagnostics(diags, "  ")) out.push_back(std::move(line));
}

BodyStepsResult RunBodySteps(std::string_view mode, const std::string& steps, const vyr::File& file,
                             const BodyStepHooks& hooks) {
  BodyStepsResult res;
  const std::string prefix = "mode \"" + std::string(mode) + "\": ";
  vyr::BodyPtr current = file.Body;
  // Replaced by `partial` and `content` only: after `enter` or `root`, a further `enter N` still
  // chooses from the blocks read before the move.
  vyr::Blocks lastBlocks;
  std::vector<std::string>& out = res.Lines;

  std::istringstream in(steps);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = SplitWords(line);
    if (words.empty()) continue;
    const std::string& op = words[0];
    out.push_back(line);
    if (op == "partial" || op == "content") {
      vyr::BodySchema schema;
      std::string error;
      if (!ParseStepSchema(words, schema, error)) {
        res.Error = prefix + error;
        return res;
      }
      if (op == "partial") {
        vyr::PartialContentResult r = current->PartialContent(schema);
        hooks.AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
        lastBlocks = r.Content->Blocks;
        // Later steps see only what this schema left over, whereas `content` leaves the current
        // body as it was.
        current = r.Remain;
      } else {
        vyr::ContentResult r = current->Content(schema);
        hooks.AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
        lastBlocks = r.Content->Blocks;
      }
    } else if (op == "just" && words.size() == 1) {
      vyr::AttributesResult r = current->JustAttributes();
      hooks.AddAttributes(out, r.Attributes);
      AddIndentedDiagnostics(out, r.Diags);
    } else if (op == "missing" && words.size() == 1) {
      out.push_back("  " + FormatRange(current->MissingItemRange()));
    } else if (op == "enter" && words.size() == 2) {
      std::string error;
      vyr::BodyPtr next = hooks.EnterBlock(*current, lastBlocks, std::stoul(words[1]), error);
      if (!next) {
        res.Error = prefix + error;
        return res;
      }
      current = std::move(next);
    } else if (op == "root" && hooks.RootStep && words.size() == 1) {
      current = file.Body;
    } else if (op == "context" && words.size() == 2) {
      std::int64_t offset = std::stoll(words[1]);
      out.push_back("  " + QuoteBytes(file.Nav->ContextString(offset)));
    } else {
      // Also reached by a known word with the wrong number of words, and by `root` when the hooks
      // do not allow it.
      res.Error = prefix + "bad step \"" + EscapeBytes(line) + "\"";
      return res;
    }
  }
  return res;
}

ModeResult RunBodyStepsMode(std::string_view mode, const CaseFile& cases, const vyr::File& file,
                            const vyr::Diagnostics& parseDiags, const BodyStepHooks& hooks) {
  ModeResult res;
  if ((res.Error = NoArgs(cases))) return res;
  BodyStepsResult steps = RunBodySteps(mode, cases.Find("steps")->Content, file, hooks);
  // The lines gathered before the error are dropped; only the error is returned.
  if (steps.Error) {
    res.Error = *steps.Error;
    return res;
  }
  res.Outputs.emplace_back("content", std::move(steps.Lines));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(parseDiags));
  return res;
}

}  // namespace ovpolicy::casetest
