// The JSON line: one object per entry, members in key order.
#include <charconv>
#include <cmath>
#include <map>

#include "unicode/utf8.h"
#include "vyrlog/format.h"

namespace ovpolicy::vyrlog::internal {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `s` as a quoted JSON string. The loop moves `i` itself: one byte for ASCII, `d.Length`
// for a decoded sequence. Each `continue` in the switch goes to the next character, so the code
// below the switch sees only characters without a short escape.
void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
      if (b < 0x20 || (escapeHtml && (b == '<' || b == '>' || b == '&'))) {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const unicode::Decoded d = unicode::DecodeAt(s, i);
    // A negative code point marks bytes that don't decode; they are replaced, so the line stays
    // valid UTF-8. `d.Length` must be at least 1 here too, or the loop would not end.
    if (d.Codepoint < 0) {
      out += "\\ufffd";
    } else if (d.Codepoint == 0x2028 || d.Codepoint == 0x2029) {
      // Valid in JSON but line terminators in older JavaScript, so they are escaped whatever
      // `escapeHtml` says.
      out += d.Codepoint == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out += s.substr(i, d.Length);
    }
    i += d.Length;
  }
  out += '"';
}

// Encodes a JSON number; false for a value JSON cannot hold (NaN, infinities).
bool AppendJsonDouble(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  const double a = std::fabs(d);
  // Room for either form: fixed notation is kept to zero and magnitudes from 1e-6 to below 1e21,
  // so it has at most 21 digits before the point.
  char buf[64];
  // Zero is tested apart because it is below 1e-6 yet must print as 0. 1e20 is written out in
  // full, 1e21 as 1e+21.
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Without a precision, `to_chars` gives the shortest text that reads back as the same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, d,
                               exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  if (exp) {
    // 1e-07 becomes 1e-7.
    const std::size_t e = s.find('e');
    // Keeps the mantissa, the 'e' and the sign, which `to_chars` always writes; only zeros after
    // the sign are dropped.
    out += s.substr(0, e + 2);
    std::string_view digits = s.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out += digits;
  } else {
    out += s;
  }
  return true;
}

// Joins several lambdas into one overload set, so that `Visit` picks the handler by the type of
// the held value.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Appends one value, recursing into lists and maps. On false, `out` may hold a partial value such
// as an open bracket, so the caller must discard it.
bool AppendJsonValue(std::string& out, const Value& v, bool html) {
  return v.Visit(Overloaded{
      [&](const Absent&) {
        out += "null";
        return true;
      },
      [&](const std::string& s) {
        AppendJsonString(out, s, html);
        return true;
      },
      [&](std::int64_t i) {
        out += std::to_string(i);
        return true;
      },
      [&](std::uint64_t u) {
        out += std::to_string(u);
        return true;
      },
      [&](double d) { return AppendJsonDouble(out, d); },
      [&](bool b) {
        out += b ? "true" : "false";
        return true;
      },
      [&](const errors::Error& e) {
        AppendJsonString(out, e.Message(), html);
        return true;
      },
      [&](const Hex& h) {
        // JSON has no base prefixes, so the number is written in decimal: Hex{255} gives 255.
        out += std::to_string(h.Value);
        return true;
      },
      [&](const Octal& o) {
        out += std::to_string(o.Value);
        return true;
      },
      [&](const Binary& b) {
        out += std::to_string(b.Value);
        return true;
      },
      [&](const Quote& q) {
        AppendJsonString(out, q.Text, html);
        return true;
      },
      [&](const Format& f) {
        AppendJsonString(out, ApplyFormat(f), html);
        return true;
      },
      [&](const CapturedStacktrace& s) {
        AppendJsonString(out, s.Text, html);
        return true;
      },
      [&](const TextList& l) {
        out += '[';
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ',';
          AppendJsonString(out, l[i], html);
        }
        out += ']';
        return true;
      },
      [&](const IntList& l) {
        out += '[';
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ',';
          out += std::to_string(l[i]);
        }
        out += ']';
        return true;
      },
      [&](const List& l) {
        out += '[';
        for (std::size_t i = 0; i < l.Items.size(); ++i) {
          if (i > 0) out += ',';
          if (!AppendJsonValue(out, l.Items[i], html)) return false;
        }
        out += ']';
        return true;
      },
      [&](const Map& m) {
        // Sorts the entries by key; for a repeated key the last one wins. Keys and values are
        // borrowed from `m`, not copied.
        std::map<std::string_view, const Value*> sorted;
        for (const auto& [k, val] : m.Entries) sorted[k] = &val;
        out += '{';
        bool first = true;
        for (const auto& [k, val] : sorted) {
          if (!first) out += ',';
          first = false;
          AppendJsonString(out, k, html);
          out += ':';
          if (!AppendJsonValue(out, *val, html)) return false;
        }
        out += '}';
        return true;
      },
  });
}

using Members = std::map<std::string, std::string>;

// Member values are already encoded JSON and are appended as they stand; only the keys are escaped
// here.
void AppendObject(std::string& out, const Members& members, bool html) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, k, html);
    out += ':';
    out += v;
  }
  out += "}\n";
}

}  // namespace

// Builds the entry's own members in `fixed` and adds the pairs to a copy, so that a value that
// can't be encoded still leaves a complete line to write.
void AppendJson(std::string& out, const Entry& e, bool escapeHtml) {
  Members fixed;
  auto text = [&](std::string_view s) {
    std::string j;
    AppendJsonString(j, s, escapeHtml);
    return j;
  };
  fixed["@message"] = text(e.Message);
  if (e.Time != nullptr) fixed["@timestamp"] = text(FormatTime(*e.Time, e.TimeLayout));
  fixed["@level"] = text(LevelJsonName(e.Level));
  if (!e.Name.empty()) fixed["@module"] = text(e.Name);
  if (e.Location != nullptr) {
    fixed["@caller"] =
        text(std::string(e.Location->file_name()) + ":" + std::to_string(e.Location->line()));
  }

  // From here pairs go into the copy only: a pair with the key "@level" replaces that member here
  // but not in `fixed`.
  Members members = fixed;
  const std::size_t total = e.Implied.size() + e.Pairs.size();
  // Reads implied and own values as one sequence, implied first, so an own a=2 replaces an implied
  // a=1.
  auto at = [&](std::size_t i) -> const Value& {
    return i < e.Implied.size() ? e.Implied[i] : e.Pairs[i - e.Implied.size()];
  };
  bool ok = true;
  // With five values this handles indexes 0 and 2 and leaves index 4 for the step below. Writing
  // `i + 1 < total` avoids an unsigned underflow when there are no values.
  for (std::size_t i = 0; ok && i + 1 < total; i += 2) {
    std::string v;
    ok = AppendJsonValue(v, at(i + 1), escapeHtml);
    members[RenderKey(at(i))] = std::move(v);
  }
  if (ok && total % 2 == 1) {
    const Value& last = at(total - 1);
    std::string v;
    ok = AppendJsonValue(v, last, escapeHtml);
    // A last value without a key gets a made-up one, chosen by whether it is a stack trace.
    members[last.GetIf<CapturedStacktrace>() ? "stacktrace" : "EXTRA_VALUE_AT_END"] = std::move(v);
  }
  // One value that can't be encoded drops all pairs, not just its own.
  if (!ok) {
    fixed["@warn"] = text("logging contained values that don't serialize to json");
    AppendObject(out, fixed, escapeHtml);
    return;
  }
  AppendObject(out, members, escapeHtml);
}

}  // namespace ovpolicy::vyrlog::internal
