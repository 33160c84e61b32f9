// The CSV row: csvdecode over our reader of comma-separated text.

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
#include "unicode/quote.h"
#include "value/function.h"
#include "value/object_rows.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib {
namespace {

using value::CallInfo;

// The rows of the CSV text `arg` as a list of objects of strings.
CallResult Decode(const TypedValue& arg, const CallInfo& info) {
  auto read = csv::ReadAll(arg.AsString());
  if (const auto* err = std::get_if<csv::ReadError>(&read)) {
    const std::string words = "CSV parse error on line " + std::to_string(err->Line);
    return ReaderFailure(info, words, words + ": " + err->Message);
  }
  const csv::Records& records = std::get<csv::Records>(read);
  if (records.empty()) return CallError::Plain("missing header line");
  const std::vector<std::string>& header = records.front();
  // Attribute names are held in NFC: two spellings of one name are the same column. The names
  // are ordered and checked once, and every row shares them and, row after row, one type.
  value::ObjectRows shape(header);
  if (const auto later = shape.Repeated()) {
    const std::string name = info.AnyArgMarked() ? std::string(value::kSensitiveValueText)
                                                 : unicode::Quote(header[*later]);
    return CallError::Plain("duplicate column name " + name);
  }
  std::vector<value::Attribute> attrs;
  for (const std::string& name : header) {
    attrs.push_back({value::NormalizeText(name), ValueType::String()});
  }
  std::vector<TypedValue> rows;
  rows.reserve(records.size() - 1);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<TypedValue> fields;
    fields.reserve(header.size());
    for (const std::string& field : records[r]) fields.push_back(value::StringVal(field));
    auto row = shape.Build(std::move(fields));
    if (!row) return CallError::Plain(row.error().Message());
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
