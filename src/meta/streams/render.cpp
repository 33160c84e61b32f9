// The diagnostic renderer of `Streams`: one box per diagnostic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meta/streams/compact.h"
#include "meta/streams/streams.h"
#include "meta/streams/wrap.h"
#include "policy/diagnostics/snippet/expression_values.h"
#include "policy/diagnostics/snippet/function_call.h"
#include "value/function.h"

namespace ovpolicy::meta::streams {
namespace {

namespace snippet = policy::diagnostics::snippet;

// How a severity is drawn.
struct Style {
  std::string_view label;
  std::string_view top;     // the first line, with its line end
  std::string_view bar;     // the prefix of every body line
  std::string_view bottom;  // the last line, with its line end
  std::size_t rule;         // the columns the bar takes
};

constexpr Style kError{"[red][bold]Error: [reset]", "[red]\u2577[reset]\n", "[red]\u2502[reset] ",
                       "[red]\u2575[reset]\n", 2};
constexpr Style kWarning{"[yellow][bold]Warning: [reset]", "[yellow]\u2577[reset]\n",
                         "[yellow]\u2502[reset] ", "[yellow]\u2575[reset]\n", 2};
constexpr Style kPlain{"[reset]", "\n", "", "", 0};

const Style& StyleOf(vyr::DiagnosticSeverity severity) {
  switch (severity) {
    case vyr::DiagError: return kError;
    case vyr::DiagWarning: return kWarning;
    default: return kPlain;
  }
}

constexpr std::string_view kSeparator =
    "    [dark_gray]\u251c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500[reset]\n";
// The inner bar of the lists below the separator.
constexpr std::string_view kInnerBar = "    [dark_gray]\u2502[reset]";

// Calls `fn` with each piece of `text` between line feeds; a text ending in a line feed has an
// empty last piece, and the empty text is one empty piece.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  for (;;) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      fn(text);
      return;
    }
    fn(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

// The wrapping limit for a width less the columns taken by the frame, at least zero.
std::size_t Limit(int width, std::size_t taken) {
  const auto w = static_cast<std::size_t>(std::max(width, 0));
  return w > taken ? w - taken : 0;
}

// "%4d": the number right-aligned in four columns.
void AppendLineNumber(std::string& out, std::int64_t n) {
  const std::string digits = std::to_string(n);
  if (digits.size() < 4) out.append(4 - digits.size(), ' ');
  out += digits;
}

// The snippet's code with the highlight marked up, split into numbered lines; each line is
// written as PREFIX, the number, ": ", the code and a line end.
void AppendCode(std::string& out, const snippet::DiagnosticSnippet& snip, std::string_view prefix) {
  const std::string& code = snip.Code;
  // The service keeps 0 <= start <= end <= size; clamping again costs nothing and keeps a
  // snippet from elsewhere from slicing out of bounds.
  const std::size_t size = code.size();
  const std::size_t start = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<std::int64_t>(snip.HighlightStartOffset, 0)), size);
  const std::size_t end = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::max<std::int64_t>(snip.HighlightEndOffset, 0)), start, size);
  std::string marked;
  marked.reserve(size + 18);
  marked.append(code, 0, start).append("[underline]");
  marked.append(code, start, end - start).append("[reset]");
  marked.append(code, end, std::string::npos);

  std::int64_t number = snip.StartLine;
  ForEachLine(marked, [&](std::string_view line) {
    out += prefix;
    AppendLineNumber(out, number++);
    out += ": ";
    out += line;
    out += '\n';
  });
}

// "    │ PREFIX[bold]PATH[reset] is VALUE" for each expression value.
void AppendValues(std::string& out, const std::vector<snippet::ExpressionValue>& values,
                  std::string_view indent) {
  for (const snippet::ExpressionValue& ev : values) {
    out += kInnerBar;
    out += ' ';
    out += indent;
    out += "[bold]";
    out += CompactPathStr(ev.Path);
    out += "[reset] is ";
    out += CompactValueStr(ev.Value);
    out += '\n';
  }
}

// "    │ while calling [bold]NAME[reset](a, b, rest...)".
void AppendCall(std::string& out, const snippet::FunctionCall& call) {
  out += kInnerBar;
  out += " while calling [bold]";
  out += call.AbsoluteName;
  out += "[reset](";
  bool first = true;
  if (call.Function != nullptr) {
    for (const value::Parameter& p : call.Function->ParamsView()) {
      if (!first) out += ", ";
      out += p.Name;
      first = false;
    }
    if (const std::optional<value::Parameter> var = call.Function->VarParam()) {
      if (!first) out += ", ";
      out += var->Name;
      out += "...";
    }
  }
  out += ")\n";
}

// The text after "on": the file name to show and the subject's start line.
void AppendOn(std::string& out, const Streams& streams, const vyr::Range& subject) {
  out += streams.RelativePath(subject.Filename.Str());
  out += " line ";
  out += std::to_string(subject.Start.Line);
}

void AppendSource(std::string& out, const Streams& streams, const vyr::Diagnostic& diag,
                  const snippet::FileMap& files) {
  const std::shared_ptr<const snippet::DiagnosticSnippet> snip = snippet::Snippet(diag, files);
  if (snip != nullptr) {
    out += "  on ";
    AppendOn(out, streams, *diag.Subject);
    if (snip->Context.has_value()) {
      out += ", in ";
      out += *snip->Context;
    }
    out += ":\n";
    AppendCode(out, *snip, "");
    const std::vector<snippet::ExpressionValue> values = snippet::BuildExpressionValues(diag);
    const std::optional<snippet::FunctionCall> call = snippet::GetFunctionCall(diag);
    if (!values.empty() || call.has_value()) {
      out += kSeparator;
      if (call.has_value()) AppendCall(out, *call);
      AppendValues(out, values, "");
    }
    out += '\n';
  } else if (diag.Subject.has_value()) {
    out += "  on ";
    AppendOn(out, streams, *diag.Subject);
    out += ":\n  (source code not available)\n";
  }
}

// The nested diagnostic below the detail: its wrapped detail on inner bars, then its source.
void AppendNested(std::string& out, const Streams& streams, const vyr::Diagnostic& nested,
                  std::size_t limit, const snippet::FileMap& files) {
  std::string_view indent;
  if (!nested.Detail.empty()) {
    out += kSeparator;
    ForEachLine(WrapString(nested.Detail, limit), [&](std::string_view line) {
      out += kInnerBar;
      if (!line.empty()) {
        out += ' ';
        out += line;
      }
      out += '\n';
    });
    indent = "  ";
  }
  const std::shared_ptr<const snippet::DiagnosticSnippet> snip = snippet::Snippet(nested, files);
  if (snip == nullptr && !nested.Subject.has_value()) return;
  if (nested.Detail.empty()) out += kSeparator;
  out += kInnerBar;
  out += ' ';
  out += indent;
  out += "on ";
  AppendOn(out, streams, *nested.Subject);
  out += ":\n";
  if (snip == nullptr) {
    out += kInnerBar;
    out += "   ";
    out += indent;
    out += "(source code not available)\n";
    return;
  }
  std::string prefix(kInnerBar);
  prefix += ' ';
  prefix += indent;
  AppendCode(out, *snip, prefix);
  AppendValues(out, snippet::BuildExpressionValues(nested), indent);
}

// The longest body line that framing takes: a line of this many bytes or more (a carriage
// return before its line end counted) ends the framing, and the bottom line follows directly.
constexpr std::size_t kMaxFramedLine = 64 * 1024;

// The body between the top and bottom lines, each line behind the bar; an empty line gets the
// bar without its space, and a carriage return before a line end is dropped. Framing stops at
// the first line too long to take: that line and the rest of the body are left out.
std::string Frame(const Style& style, std::string_view body) {
  std::string out;
  out.reserve(std::min(body.size(), 4 * kMaxFramedLine) + body.size() / 8 + 64);
  out += style.top;
  std::string_view bare = style.bar;
  if (!bare.empty() && bare.back() == ' ') bare.remove_suffix(1);
  while (!body.empty()) {
    std::size_t nl = body.find('\n');
    const bool last = nl == std::string_view::npos;
    std::string_view line = last ? body : body.substr(0, nl);
    if (line.size() >= kMaxFramedLine) break;
    // The line end that framing writes follows, so a last line loses its carriage return too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      out += bare;
    } else {
      out += style.bar;
      out += line;
    }
    out += '\n';
    body.remove_prefix(last ? body.size() : nl + 1);
  }
  out += style.bottom;
  return out;
}

}  // namespace

std::string Streams::Diagnostic(const vyr::Diagnostic& diag, int width,
                                const snippet::FileMap& files) const {
  const Style& style = StyleOf(diag.Severity);
  std::string body;
  body.reserve(256 + diag.Summary.size() + diag.Detail.size());
  body += style.label;
  body += "[bold]";
  body += diag.Summary;
  body += "[reset]\n\n";

  AppendSource(body, *this, diag, files);

  if (!diag.Detail.empty()) {
    body += WrapString(diag.Detail, Limit(width, style.rule));
    body += '\n';
  }

  if (const std::shared_ptr<const vyr::Diagnostic> nested =
          vyr::DiagnosticExtra<vyr::Diagnostic>(diag)) {
    AppendNested(body, *this, *nested, Limit(width, style.rule + 6), files);
  }
  return Frame(style, body);
}

void Streams::PrintDiagnostics(const vyr::Diagnostics& diags, const snippet::FileMap& files) const {
  for (const vyr::DiagnosticPtr& diag : diags) {
    if (diag == nullptr) continue;
    // A console that has gone away drops the box silently, like every other print.
    (void)Stderr.Wordwrap(Diagnostic(*diag, Stderr.Columns(), files));
  }
}

}  // namespace ovpolicy::meta::streams
