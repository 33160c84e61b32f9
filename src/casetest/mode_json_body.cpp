// Mode "json_body": body checks of a JSON-form file against schemas written in the case file,
// chained step by step, with the steps of mode "content" (the native syntax's body checks).
//
// The `steps` section holds the steps of RunBodySteps (casetest/schema_steps.h); `enter N`
// enters block N (from 0) of the last partial or content step, and `root` goes back to the
// file's root body. Attribute values are evaluated without a context.
#include <cstddef>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "casetest/schema_steps.h"
#include "casetest/value_print.h"
#include "vyr/json/file.h"

namespace ovpolicy::casetest {
namespace {

void AddAttributes(std::vector<std::string>& out, const vyr::Attributes& attrs) {
  for (const auto& [name, attr] : attrs) {
    std::string line = "  attr ";
    line += QuoteBytes(name);
    vyr::ValueResult v = attr->Expr->Value(nullptr);
    line += " = ";
    line += FormatValue(v.Value);
    line += " range=";
    line += FormatRange(attr->Range);
    line += " name=";
    line += FormatRange(attr->NameRange);
    out.push_back(std::move(line));
    AddIndentedDiagnostics(out, v.Diags);
  }
}

void AddContent(std::vector<std::string>& out, const vyr::BodyContent& content) {
  AddAttributes(out, content.Attributes);
  for (const auto& b : content.Blocks) {
    std::string line = "  block ";
    line += b->Type;
    for (std::size_t i = 0; i < b->Labels.size(); ++i) {
      line += ' ';
      line += QuoteBytes(b->Labels[i]);
      line += '@';
      line += FormatRange(b->LabelRanges[i]);
    }
    line += " def=";
    line += FormatRange(b->DefRange);
    line += " type=";
    line += FormatRange(b->TypeRange);
    out.push_back(std::move(line));
  }
  std::string missing = "  missing ";
  missing += FormatRange(content.MissingItemRange);
  out.push_back(std::move(missing));
}

// The body of block `n` of the last partial or content step.
vyr::BodyPtr EnterLastBlock(const vyr::Body&, const vyr::Blocks& lastBlocks, std::size_t n,
                            std::string& error) {
  if (n >= lastBlocks.size()) {
    error = "no block " + std::to_string(n) + " to enter";
    return nullptr;
  }
  return lastBlocks[n]->Body;
}

ModeResult RunJsonBody(const CaseFile& file) {
  vyr::json::FileResult parsed = vyr::json::Parse(file.Find("input")->Content, kCaseJsonFilename);
  return RunBodyStepsMode(
      "json_body", file, *parsed.File, parsed.Diags,
      BodyStepHooks{AddAttributes, AddContent, EnterLastBlock, /*rootStep=*/true});
}

const ModeTable kModes{{Mode{
    "json_body",
    "body checks (partial, content, just, missing, enter, root, context steps) of a JSON-form file",
    {"input", "steps"},
    {},
    {"content", "diagnostics"},
    RunJsonBody}}};

}  // namespace
}  // namespace ovpolicy::casetest
