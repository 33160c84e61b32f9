// Mode "content": body checks of a native configuration file against schemas written in the
// case file, chained step by step, and the navigation's context string.
//
// The `steps` section holds the steps of RunBodySteps (casetest/schema_steps.h); `enter N`
// enters block N (from 0, source order) of the current body, and there is no `root` step.
#include <cstddef>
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

// The body of block `n` of the current body (a native one), in source order.
vyr::BodyPtr EnterNativeBlock(const vyr::Body& current, const vyr::Blocks&, std::size_t n,
                              std::string& error) {
  const auto* native = dynamic_cast<const vs::Body*>(&current);
  if (native == nullptr) {
    error = "the current body is no native body";
    return nullptr;
  }
  const vs::Blocks& blocks = native->Items().Blocks;
  if (n >= blocks.Items.size()) {
    error = "no block " + std::to_string(n) + " to enter";
    return nullptr;
  }
  return vs::OwningCopy(blocks.Items[n]->Body);
}

ModeResult RunContent(const CaseFile& file) {
  auto parsed = vs::ParseConfig(file.Find("input")->Content, kCaseFilename, vyr::kInitialPos);
  return RunBodyStepsMode("content", file, *parsed.File, parsed.Diags,
                          BodyStepHooks{AddAttributes, AddContent, EnterNativeBlock});
}

const ModeTable kModes{
    {Mode{"content",
          "body checks (partial, content, just, missing, enter, context steps) of a config file",
          {"input", "steps"},
          {},
          {"content", "diagnostics"},
          RunContent}}};

}  // namespace
}  // namespace ovpolicy::casetest
