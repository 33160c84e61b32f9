#include "casetest/schema_steps.h"

#include <sstream>

#include "casetest/escape.h"
#include "casetest/print.h"

namespace ovpolicy::casetest {

std::vector<std::string> StepWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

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
      const std::string labels = w.substr(brace + 1, w.size() - brace - 2);
      std::size_t start = 0;
      while (!labels.empty()) {
        const auto comma = labels.find(',', start);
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
    if (a.Name.empty()) {
      error = "empty attribute item";
      return false;
    }
    schema.Attributes.push_back(std::move(a));
  }
  return true;
}

void AddIndentedDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags) {
  for (const std::string& line : FormatDiagnostics(diags)) out.push_back("  " + line);
}

}  // namespace ovpolicy::casetest
