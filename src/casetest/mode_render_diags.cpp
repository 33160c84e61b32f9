#include "casetest/mode_render_diags.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "casetest/escape.h"
#include "unicode/grapheme.h"
#include "vyr/vyrsyntax/function_call_extra.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

// The extra of a failed call to `name`, which may wrap a further extra.
class CallExtra final : public vyr::vyrsyntax::FunctionCallDiagExtra,
                        public vyr::DiagnosticExtraUnwrapper {
 public:
  CallExtra(std::string name, vyr::ExtraPtr wrapped)
      : name_(std::move(name)), wrapped_(std::move(wrapped)) {}
  std::string CalledFunctionName() const override { return name_; }
  std::optional<value::CallError> FunctionCallError() const override { return std::nullopt; }
  vyr::ExtraPtr UnwrapDiagnosticExtra() const override { return wrapped_; }

 private:
  std::string name_;
  vyr::ExtraPtr wrapped_;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void SkipSpaces() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() {
    SkipSpaces();
    return pos_ >= s_.size();
  }
  char Peek() {
    SkipSpaces();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  // The bytes up to the next space.
  std::string_view Word() {
    SkipSpaces();
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ' ') ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // A name followed by "=".
  std::optional<std::string_view> Key() {
    SkipSpaces();
    const std::size_t eq = s_.find('=', pos_);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = s_.substr(pos_, eq - pos_);
    if (key.empty() || key.find_first_of(" \"{}") != std::string_view::npos) return std::nullopt;
    pos_ = eq + 1;
    return key;
  }
  // A double-quoted text with the runner's escapes, decoded.
  std::optional<std::string> Quoted(std::string& error) {
    SkipSpaces();
    const std::size_t end = QuotedEnd(pos_);
    if (end == std::string_view::npos) {
      error = "want a double-quoted text at column " + std::to_string(pos_ + 1);
      return std::nullopt;
    }
    UnescapeResult u = Unescape(s_.substr(pos_ + 1, end - pos_ - 2));
    pos_ = end;
    if (u.Error) {
      error = *u.Error;
      return std::nullopt;
    }
    return std::move(u.Bytes);
  }
  // The text between "{" and its matching "}", quoted texts skipped.
  std::optional<std::string_view> Braced() {
    SkipSpaces();
    if (pos_ >= s_.size() || s_[pos_] != '{') return std::nullopt;
    int depth = 0;
    for (std::size_t i = pos_; i < s_.size();) {
      if (s_[i] == '"') {
        i = QuotedEnd(i);
        if (i == std::string_view::npos) return std::nullopt;
        continue;
      }
      if (s_[i] == '{') ++depth;
      if (s_[i] == '}' && --depth == 0) {
        std::string_view inner = s_.substr(pos_ + 1, i - pos_ - 1);
        pos_ = i + 1;
        return inner;
      }
      ++i;
    }
    return std::nullopt;
  }

 private:
  // The position after the closing quote of the text opening at `at`, or npos.
  std::size_t QuotedEnd(std::size_t at) const {
    if (at >= s_.size() || s_[at] != '"') return std::string_view::npos;
    for (std::size_t i = at + 1; i < s_.size(); ++i) {
      if (s_[i] == '\\') {
        ++i;
      } else if (s_[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

bool ParseInt(std::string_view s, std::int64_t& out) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= 1;
}

// The position of line `line`, column `col` in `bytes`; a column past the end of its line is
// clamped to that end, a line past the last one to the end of the bytes.
vyr::Pos PosIn(std::string_view bytes, std::int64_t line, std::int64_t col) {
  std::size_t start = 0;
  for (std::int64_t at = 1; at < line; ++at) {
    const std::size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos)
      return vyr::Pos{line, col, static_cast<std::int64_t>(bytes.size())};
    start = nl + 1;
  }
  std::size_t end = bytes.find('\n', start);
  if (end == std::string_view::npos) end = bytes.size();
  const std::string_view text = bytes.substr(0, end);
  std::size_t b = start;
  for (std::int64_t c = 1; c < col && b < end; ++c) b = unicode::NextGraphemeEnd(text, b);
  return vyr::Pos{line, col, static_cast<std::int64_t>(b)};
}

std::optional<vyr::Range> ParseRange(std::string_view text, const RenderSource& source,
                                     std::string& error) {
  error = "bad range \"" + EscapeBytes(text) + "\" (want FILE:L,C-L,C or FILE:L,C-C)";
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view file = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = rest.substr(0, dash), to = rest.substr(dash + 1);
  const std::size_t c1 = from.find(','), c2 = to.find(',');
  std::int64_t l1 = 0, col1 = 0, l2 = 0, col2 = 0;
  if (c1 == std::string_view::npos || !ParseInt(from.substr(0, c1), l1) ||
      !ParseInt(from.substr(c1 + 1), col1)) {
    return std::nullopt;
  }
  if (c2 == std::string_view::npos) {
    l2 = l1;
    if (!ParseInt(to, col2)) return std::nullopt;
  } else if (!ParseInt(to.substr(0, c2), l2) || !ParseInt(to.substr(c2 + 1), col2)) {
    return std::nullopt;
  }
  error.clear();
  // Other files have no bytes here; only their name and lines are shown.
  const bool inInput = file == source.Filename;
  vyr::Pos start = inInput ? PosIn(source.Bytes, l1, col1) : vyr::Pos{l1, col1, 0};
  vyr::Pos end = inInput ? PosIn(source.Bytes, l2, col2) : vyr::Pos{l2, col2, 0};
  if (end.Byte < start.Byte) end.Byte = start.Byte;
  return vyr::Range{file, start, end};
}

RenderDiag Parse(std::string_view line, const RenderSource& source, bool nested) {
  RenderDiag out;
  auto fail = [&](std::string message) {
    out.Diag = nullptr;
    out.Error = std::move(message);
    return out;
  };
  Reader r(line);
  const std::string_view sev = r.Word();
  auto diag = std::make_shared<vyr::Diagnostic>();
  if (sev == "error") {
    diag->Severity = vyr::DiagError;
  } else if (sev == "warning") {
    diag->Severity = vyr::DiagWarning;
  } else if (sev == "invalid") {
    diag->Severity = vyr::DiagInvalid;
  } else {
    return fail("unknown severity \"" + EscapeBytes(sev) + "\" (want error, warning or invalid)");
  }
  std::string error;
  std::optional<std::string> summary = r.Quoted(error);
  if (!summary) return fail("summary: " + error);
  diag->Summary = std::move(*summary);
  if (r.Peek() == '"') {
    std::optional<std::string> detail = r.Quoted(error);
    if (!detail) return fail("detail: " + error);
    diag->Detail = std::move(*detail);
  }
  std::optional<std::string> call;
  vyr::DiagnosticPtr inner;
  while (!r.AtEnd()) {
    const std::optional<std::string_view> key = r.Key();
    if (!key) return fail("want KEY=VALUE at \"" + EscapeBytes(r.Word()) + "\"");
    if (*key == "subject" || *key == "context") {
      std::optional<vyr::Range> range = ParseRange(r.Word(), source, error);
      if (!range) return fail(error);
      (*key == "subject" ? diag->Subject : diag->Context) = std::move(range);
    } else if (*key == "expr") {
      std::optional<std::string> text = r.Quoted(error);
      if (!text) return fail("expr: " + error);
      vyr::vyrsyntax::ExpressionResult parsed =
          vyr::vyrsyntax::ParseExpression(*text, "expr", vyr::kInitialPos);
      if (parsed.Diags.HasErrors()) return fail("expr: " + parsed.Diags.Error());
      diag->Expression = std::move(parsed.Expr);
      diag->EvalContext = source.Ctx;
    } else if (*key == "call") {
      call = r.Quoted(error);
      if (!call) return fail("call: " + error);
      diag->EvalContext = source.Ctx;
    } else if (*key == "nested" && !nested) {
      const std::optional<std::string_view> text = r.Braced();
      if (!text) return fail("nested: want {...} with balanced braces");
      RenderDiag n = Parse(*text, source, true);
      if (n.Error) return fail("nested: " + *n.Error);
      inner = std::move(n.Diag);
    } else {
      return fail("unknown key \"" + EscapeBytes(*key) + "\"");
    }
  }
  if (call) {
    diag->Extra = std::make_shared<CallExtra>(std::move(*call), inner);
  } else {
    diag->Extra = inner;
  }
  out.Diag = std::move(diag);
  return out;
}

}  // namespace

RenderDiag ParseRenderDiag(std::string_view line, const RenderSource& source) {
  return Parse(line, source, false);
}

}  // namespace ovpolicy::casetest
