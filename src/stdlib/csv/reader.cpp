/*
 * Reads comma-separated text in one forward pass, with a cursor and a line count that all the
 * methods share. Run picks the quoted or unquoted reader by a field's first character; on success
 * both leave the cursor on a comma, a record end or the end of the text. The first record fixes
 * the field count, and the first error ends the reading.
 */
#include "stdlib/csv/reader.h"

#include <utility>

namespace ovpolicy::stdlib::csv {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::variant<Records, ReadError> Run() {
    Records out;
    while (i_ < s_.size()) {
      if (AtRecordEnd()) {  // a line holding nothing
        SkipRecordEnd();
        continue;
      }
      // Kept because a quoted field may hold line breaks and move `line_` on; a wrong field count
      // is reported where the record began.
      const std::size_t recordLine = line_;
      std::vector<std::string> fields;
      for (;;) {
        std::string field;
        if (s_[i_] == '"') {
          if (auto err = Quoted(field)) return *err;
        } else if (auto err = Unquoted(field)) {
          return *err;
        }
        fields.push_back(std::move(field));
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          if (i_ < s_.size()) continue;
          fields.emplace_back();  // a comma that ends the text ends an empty field
        }
        break;
      }
      SkipRecordEnd();
      if (!out.empty() && fields.size() != out.front().size()) {
        return ReadError{recordLine, "wrong number of fields"};
      }
      out.push_back(std::move(fields));
    }
    return out;
  }

 private:
  bool AtRecordEnd() const {
    // A CR without an LF after it is ordinary field data.
    return s_[i_] == '\n' || (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n');
  }
  void SkipRecordEnd() {
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] == '\n') {
      ++i_;
      ++line_;
    }
  }

  // A field up to the next comma or record end; a quote may not appear in it.
  const ReadError* Unquoted(std::string& field) {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ',' && !AtRecordEnd()) {
      if (s_[i_] == '"') return Fail("a quote in an unquoted field");
      ++i_;
    }
    field.assign(s_.substr(start, i_ - start));
    return nullptr;
  }

  // A field from its opening quote to its closing one, "" standing for one quote.
  const ReadError* Quoted(std::string& field) {
    const std::size_t openLine = line_;
    ++i_;
    for (;;) {
      const std::size_t q = s_.find('"', i_);
      const std::string_view part = s_.substr(i_, q == std::string_view::npos ? s_.npos : q - i_);
      // SkipRecordEnd never sees the breaks inside quotes, so they are counted here.
      for (char c : part) line_ += c == '\n';
      field.append(part);
      if (q == std::string_view::npos) {
        // The search ran to the end of the text, so the error goes back to the line of the opening
        // quote.
        line_ = openLine;
        return Fail("a quoted field without its closing quote");
      }
      i_ = q + 1;
      // For "a""b" the first pass appends a and one quote, the second appends b and meets the
      // closing quote.
      if (i_ < s_.size() && s_[i_] == '"') {
        field.push_back('"');
        ++i_;
        continue;
      }
      if (i_ == s_.size() || s_[i_] == ',' || AtRecordEnd()) return nullptr;
      return Fail("text after the closing quote of a field");
    }
  }

  const ReadError* Fail(std::string message) {
    // Held in the member so that the returned pointer stays valid until Run copies the error out.
    error_ = ReadError{line_, std::move(message)};
    return &error_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  ReadError error_;
};

}  // namespace

std::variant<Records, ReadError> ReadAll(std::string_view text) { return Reader(text).Run(); }

}  // namespace ovpolicy::stdlib::csv
