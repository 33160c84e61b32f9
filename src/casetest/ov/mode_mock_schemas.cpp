/*
 * Reads a line-based script of providers and their resource types into a list of provider
 * contributions. A provider line appends an entry to the caller's vector, and the resource lines
 * after it fill the Resources map of that last entry, so a resource line before a provider line is
 * refused. The first bad line ends the parse with an error text, and entries already appended stay
 * in the vector.
 */
#include "casetest/ov/mock_schemas.h"

#include <utility>

#include "casetest/output_text.h"
#include "casetest/script.h"
#include "value/type_json.h"

namespace ovpolicy::casetest {

std::optional<std::string> ParseMockSchemas(std::string_view text,
                                            std::vector<validate::ProviderContribution>& out) {
  for (const std::string& raw : SplitLines(text)) {
    std::string_view line = Trim(raw);
    if (line.empty()) continue;
    if (line.starts_with("provider ")) {
      std::vector<std::string> w = SplitWords(line);
      if (w.size() < 3 || w.size() > 4) return "want provider P VERSION [lower|upper]: " + raw;
      validate::ProviderContribution c;
      c.Type = w[1];
      // "provider p - lower" gives an empty Version and a Lower bound; without a fourth word Bound
      // keeps its default.
      c.Version = w[2] == "-" ? "" : w[2];
      if (w.size() == 4) {
        if (w[3] == "lower") {
          c.Bound = validate::Bound::Lower;
        } else if (w[3] == "upper") {
          c.Bound = validate::Bound::Upper;
        } else {
          return "bound must be lower or upper: " + raw;
        }
      }
      out.push_back(std::move(c));
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || out.empty()) {
      return "want RESOURCE-TYPE = TYPE-JSON after a provider line: " + raw;
    }
    auto t = value::TypeFromJson(Trim(line.substr(eq + 1)));
    if (!t) return "bad type JSON: " + t.error().Text();
    out.back().Resources[std::string(Trim(line.substr(0, eq)))] = std::move(t).value();
  }
  return std::nullopt;
}

}  // namespace ovpolicy::casetest
