// The plain line: time, level tag, location, name and message, then the pairs.
#include <charconv>

#include "vyrlog/format.h"

namespace ovpolicy::vyrlog::internal {
namespace {

constexpr std::string_view kFaint = "\x1b[2m";
constexpr std::string_view kFaintOff = "\x1b[22m";
constexpr std::string_view kFaintBold = "\x1b[2;1m";
// Code 22 restores normal intensity, which ends faint and bold alike.
constexpr std::string_view kFaintBoldOff = "\x1b[22;22m";

// Returns the digits of an ANSI bright foreground colour. The empty default tells
// `AppendInLevelColor` to write the piece without any escape codes.
std::string_view LevelColorCode(Level level) {
  switch (level) {
    case Level::Trace: return "92";
    case Level::Debug: return "97";
    case Level::Info: return "94";
    case Level::Warn: return "93";
    case Level::Error: return "91";
    default: return "";
  }
}

// The text after the second-to-last "/", or the whole path when it has fewer than two.
std::string_view TrimPath(std::string_view path) {
  const std::size_t last = path.rfind('/');
  // With "/a/b/c.cpp" the slashes found are at 4 and 2, leaving "b/c.cpp". The test for 0 matters
  // because `last - 1` would wrap around and search the whole path again.
  if (last == std::string_view::npos || last == 0) return path;
  const std::size_t prev = path.rfind('/', last - 1);
  if (prev == std::string_view::npos) return path;
  return path.substr(prev + 1);
}

// A character outside "-" to "~" makes a value need quotes.
bool NeedsQuotes(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < '-' || b > '~') return true;
  }
  return false;
}

void AppendFaint(std::string& out, std::string_view piece, bool color) {
  if (!color) {
    out += piece;
    return;
  }
  out += kFaint;
  out += piece;
  out += kFaintOff;
}

void AppendKey(std::string& out, std::string_view key, bool color) {
  if (!color) {
    out += key;
    return;
  }
  out += kFaintBold;
  out += key;
  out += kFaintBoldOff;
}

// Writes one pair in one of two shapes. A value with a line feed becomes an indented block under
// its key, whether raw or not; any other value follows " key=" on the same line, quoted if needed.
void AppendPair(std::string& out, const Value& key, const Value& value, bool color) {
  const std::string k = RenderKey(key);
  const ValueText v = RenderValue(value);
  if (v.Text.find('\n') != std::string::npos) {
    out += "\n  ";
    AppendKey(out, k, color);
    AppendFaint(out, "=\n", color);
    std::string_view rest = v.Text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      AppendFaint(out, "  | ", color);
      AppendEscaped(out, line, false);
      out += '\n';
      // Without this exit, `nl + 1` would wrap to 0 for the last line, `rest` would never shrink
      // and the loop would not end. A value ending in a line feed leaves by the loop condition
      // instead, so "a\nb\n" gives two lines.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    out += "  ";
    return;
  }
  out += ' ';
  AppendKey(out, k, color);
  AppendFaint(out, "=", color);
  // Raw text may already carry its own quotes, such as the "" that stands for an empty text;
  // quoting it again would escape them.
  if (!v.Raw && NeedsQuotes(v.Text)) {
    out += '"';
    AppendEscaped(out, v.Text, true);
    out += '"';
  } else {
    out += v.Text;
  }
}

}  // namespace

void AppendInLevelColor(std::string& out, Level level, std::string_view piece) {
  const std::string_view code = LevelColorCode(level);
  if (code.empty()) {
    out += piece;
    return;
  }
  out += "\x1b[";
  out += code;
  out += 'm';
  out += piece;
  // Code 0 resets all attributes, not just the colour, so a piece can't rely on styling set before
  // the call.
  out += "\x1b[0m";
}

// Appends one entry to `out`, keeping what is there. The header comes first, then the pairs, a
// line feed, and last the stack trace, which is held back while the pairs are walked.
void AppendPlain(std::string& out, const Entry& e, ColorOption headerColor,
                 ColorOption fieldColor) {
  if (e.Time != nullptr) {
    AppendTime(out, *e.Time, e.TimeLayout);
    out += ' ';
  }
  if (headerColor != 0) {
    AppendInLevelColor(out, e.Level, LevelTag(e.Level));
  } else {
    out += LevelTag(e.Level);
  }
  if (e.Location != nullptr) {
    out += ' ';
    out += TrimPath(e.Location->file_name());
    out += ':';
    char buf[16];
    // A 32-bit line number has at most 10 digits, so it fits the buffer and the error code needs
    // no check.
    const auto r = std::to_chars(buf, buf + sizeof buf, e.Location->line());
    out.append(buf, r.ptr);
    out += ':';
  }
  out += ' ';
  if (!e.Name.empty()) {
    out += e.Name;
    if (!e.Message.empty()) {
      out += ": ";
      out += e.Message;
    }
  } else {
    out += e.Message;
  }

  const std::size_t total = e.Implied.size() + e.Pairs.size();
  // Presents the implied arguments and the entry's own pairs as one sequence. Keys and values are
  // matched over that joined sequence, so an odd number of implied arguments would pair the last
  // one with the entry's first.
  auto at = [&](std::size_t i) -> const Value& {
    return i < e.Implied.size() ? e.Implied[i] : e.Pairs[i - e.Implied.size()];
  };
  const CapturedStacktrace* stack = nullptr;
  std::size_t paired = total;
  const Value* extra = nullptr;
  // A leftover last value has no key. With 5 values, `paired` is 4 and index 4 is either the stack
  // trace or the extra value.
  if (total % 2 == 1) {
    paired = total - 1;
    const Value& last = at(total - 1);
    if (const auto* s = last.GetIf<CapturedStacktrace>()) {
      stack = s;
    } else {
      extra = &last;
    }
  }
  if (total > 0) {
    out += ':';
    const bool color = fieldColor != 0;
    for (std::size_t i = 0; i < paired; i += 2) {
      const Value& value = at(i + 1);
      if (const auto* s = value.GetIf<CapturedStacktrace>()) {
        stack = s;  // a stack trace inside a pair wins; of several, the last
        continue;
      }
      AppendPair(out, at(i), value, color);
    }
    // The made-up key keeps an unpaired value visible in the line instead of dropping it.
    if (extra != nullptr) AppendPair(out, Value("EXTRA_VALUE_AT_END"), *extra, color);
  }
  out += '\n';
  if (stack != nullptr) {
    out += stack->Text;
    out += '\n';
  }
}

}  // namespace ovpolicy::vyrlog::internal
