// The CSV row: csvdecode over our reader of comma-separated text.

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "stdlib/build.h"
#include "stdlib/csv/reader.h"
#include "stdlib/decode_row.h"
#include "stdlib/param.h"
#include "stdlib/reader_text.h"
#include "stdlib/stdlib.h"
#include "value/function.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallInfo;

// The rows of the CSV text `arg` as a list of objects of strings.
CallResult Decode(const TypedValue& arg, const CallInfo& info) {
  auto read = csv::ReadAll(arg.AsString());
  if (const auto* err = std::get_if<csv::ReadError>(&read)) {
    const std::string words = "CSV parse error on line " + std::to_string(err->line);
    return CallError::Plain(ReaderText(info, words, words + ": " + err->message));
  }
  const csv::Records& records = std::get<csv::Records>(read);
  if (records.empty()) return CallError::Plain("missing header line");
  const std::vector<std::string>& header = records.front();
  // Attribute names are held in NFC: two spellings of one name are the same column. The
  // columns in name order let every row hand its pairs over already sorted.
  std::vector<std::string> names;
  names.reserve(header.size());
  for (const std::string& name : header) names.emplace_back(value::StringVal(name).AsString());
  std::vector<std::size_t> order(header.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<value::Attribute> attrs;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && names[order[k]] == names[order[k - 1]]) {
      const std::size_t later = std::max(order[k], order[k - 1]);
      return CallError::Plain("duplicate column name " + (info.AnyArgMarked()
                                                              ? std::string(value::kSensitiveValueText)
                                                              : value::Quote(header[later])));
    }
    attrs.push_back({names[order[k]], ValueType::String()});
  }
  std::vector<TypedValue> rows;
  rows.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<std::pair<std::string, TypedValue>> fields;
    fields.reserve(header.size());
    for (std::size_t c : order) fields.emplace_back(names[c], value::StringVal(records[r][c]));
    auto row = value::ObjectVal(std::move(fields));
    if (!row) return CallError::Plain(row.error().message());
    rows.push_back(std::move(row).value());
  }
  return ListOrEmpty(std::move(rows), ValueType::Object(std::move(attrs)));
}

}  // namespace

void AddCsvFunctions(FunctionMap& m) {
  m["core::csvdecode"] = MakeDecodeRow(
      Param("str", ValueType::String()), Decode,
      [](const TypedValue&) -> TypeResult { return ValueType::Dynamic(); }, true);
}

}  // namespace ovpolicy::stdlib
