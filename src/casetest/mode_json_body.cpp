// Mode "json_body": body checks of a JSON-form file against schemas written in the case file,
// chained step by step, with the steps of mode "content" (the native syntax's body checks).
//
// The `steps` section holds one step per line, run in order on the "current body" (at first
// the file's root body):
//   partial ITEM...   PartialContent; the rest becomes the current body
//   content ITEM...   Content
//   just              JustAttributes
//   missing           MissingItemRange
//   enter N           the body of block N (from 0) of the last partial or content step
//   context OFFSET    ContextString of the file's navigation at a byte offset
//   root              the file's root body again
// ITEM is `name` (an optional attribute), `name!` (a required one), or `type{}` /
// `type{label,label}` (a block type and the names of its labels). Attribute values are
// evaluated without a context.
#include <cstdint>
#include <sstream>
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

ModeResult RunJsonBody(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"json_body\" takes no arguments";
    return res;
  }
  vyr::json::FileResult parsed = vyr::json::Parse(file.Find("input")->content, kCaseJsonFilename);
  vyr::BodyPtr current = parsed.File->Body;
  vyr::Blocks lastBlocks;
  std::vector<std::string> out;

  std::istringstream steps(file.Find("steps")->content);
  std::string line;
  while (std::getline(steps, line)) {
    std::vector<std::string> words = StepWords(line);
    if (words.empty()) continue;
    const std::string& op = words[0];
    out.push_back(line);
    if (op == "partial" || op == "content") {
      vyr::BodySchema schema;
      std::string error;
      if (!ParseStepSchema(words, schema, error)) {
        res.error = "mode \"json_body\": " + error;
        return res;
      }
      if (op == "partial") {
        vyr::PartialContentResult r = current->PartialContent(schema);
        AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
        lastBlocks = r.Content->Blocks;
        current = r.Remain;
      } else {
        vyr::ContentResult r = current->Content(schema);
        AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
        lastBlocks = r.Content->Blocks;
      }
    } else if (op == "just" && words.size() == 1) {
      vyr::AttributesResult r = current->JustAttributes();
      AddAttributes(out, r.Attributes);
      AddIndentedDiagnostics(out, r.Diags);
    } else if (op == "missing" && words.size() == 1) {
      out.push_back("  " + FormatRange(current->MissingItemRange()));
    } else if (op == "enter" && words.size() == 2) {
      std::size_t n = std::stoul(words[1]);
      if (n >= lastBlocks.size()) {
        res.error = "mode \"json_body\": no block " + words[1] + " to enter";
        return res;
      }
      current = lastBlocks[n]->Body;
    } else if (op == "root" && words.size() == 1) {
      current = parsed.File->Body;
    } else if (op == "context" && words.size() == 2) {
      std::int64_t offset = std::stoll(words[1]);
      out.push_back("  " + QuoteBytes(parsed.File->Nav->ContextString(offset)));
    } else {
      res.error = "mode \"json_body\": bad step \"" + EscapeBytes(line) + "\"";
      return res;
    }
  }
  res.outputs.emplace_back("content", std::move(out));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(parsed.Diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "json_body",
    "body checks (partial, content, just, missing, enter, root, context steps) of a JSON-form file",
    {"input", "steps"},
    {},
    {"content", "diagnostics"},
    RunJsonBody}};

}  // namespace
}  // namespace ovpolicy::casetest
