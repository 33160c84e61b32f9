// Mode "content": body checks of a native configuration file against schemas written in the
// case file, chained step by step, and the navigation's context string.
//
// The `steps` section holds one step per line, run in order on the "current body" (at first
// the file's root body):
//   partial ITEM...   PartialContent; the rest becomes the current body
//   content ITEM...   Content
//   just              JustAttributes
//   missing           MissingItemRange
//   enter N           the body of block N (from 0, source order) of the current body
//   context OFFSET    ContextString of the file's navigation at a byte offset
// ITEM is `name` (an optional attribute), `name!` (a required one), or `type{}` /
// `type{label,label}` (a block type and the names of its labels).
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "casetest/schema_steps.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vs = vyr::vyrsyntax;

void AddAttributes(std::vector<std::string>& out, const vyr::Attributes& attrs) {
  for (const auto& [name, attr] : attrs) {
    std::string line = "  attr " + name;
    if (const auto* e = dynamic_cast<const vs::Expression*>(attr->Expr.get())) {
      line += " = ";
      line += vs::DumpExpression(*e);
    }
    line += " range=";
    line += FormatRange(attr->Range);
    line += " name=";
    line += FormatRange(attr->NameRange);
    out.push_back(std::move(line));
  }
}

void AddContent(std::vector<std::string>& out, const vyr::BodyContent& content) {
  AddAttributes(out, content.Attributes);
  for (const auto& b : content.Blocks) {
    std::string line = "  block " + b->Type;
    for (const auto& l : b->Labels) {
      line += ' ';
      line += QuoteBytes(l);
    }
    line += " def=";
    line += FormatRange(b->DefRange);
    out.push_back(std::move(line));
  }
  std::string missing = "  missing ";
  missing += FormatRange(content.MissingItemRange);
  out.push_back(std::move(missing));
}

ModeResult RunContent(const CaseFile& file) {
  ModeResult res;
  if (!file.args.empty()) {
    res.error = "mode \"content\" takes no arguments";
    return res;
  }
  auto parsed = vs::ParseConfig(file.Find("input")->content, kCaseFilename, vyr::kInitialPos);
  std::shared_ptr<const vs::Body> current = parsed.NativeBody;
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
        res.error = "mode \"content\": " + error;
        return res;
      }
      if (op == "partial") {
        auto r = current->PartialContent(schema);
        AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
        current = std::dynamic_pointer_cast<const vs::Body>(r.Remain);
        if (!current) {
          res.error = "mode \"content\": the rest of a native body is no native body";
          return res;
        }
      } else {
        auto r = current->Content(schema);
        AddContent(out, *r.Content);
        AddIndentedDiagnostics(out, r.Diags);
      }
    } else if (op == "just" && words.size() == 1) {
      auto r = current->JustAttributes();
      AddAttributes(out, r.Attributes);
      AddIndentedDiagnostics(out, r.Diags);
    } else if (op == "missing" && words.size() == 1) {
      out.push_back("  " + FormatRange(current->MissingItemRange()));
    } else if (op == "enter" && words.size() == 2) {
      std::size_t n = std::stoul(words[1]);
      if (n >= current->Blocks.Items.size()) {
        res.error = "mode \"content\": no block " + words[1] + " to enter";
        return res;
      }
      current = current->Blocks.Items[n]->Body;
    } else if (op == "context" && words.size() == 2) {
      std::int64_t offset = std::stoll(words[1]);
      out.push_back("  " + QuoteBytes(parsed.File->Nav->ContextString(offset)));
    } else {
      res.error = "mode \"content\": bad step \"" + EscapeBytes(line) + "\"";
      return res;
    }
  }
  res.outputs.emplace_back("content", std::move(out));
  res.outputs.emplace_back("diagnostics", FormatDiagnostics(parsed.Diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "content",
    "body checks (partial, content, just, missing, enter, context steps) of a config file",
    {"input", "steps"},
    {},
    {"content", "diagnostics"},
    RunContent}};

}  // namespace
}  // namespace ovpolicy::casetest
