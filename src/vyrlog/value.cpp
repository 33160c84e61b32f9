/*
 * Turns logged values into text. `RenderValue` gives the form used in pairs and calls itself, or
 * the map helpers, for nested values. Maps and format verbs want texts bare, so `AppendInMap` and
 * `PlainText` handle those kinds first and fall back to `RenderValue` for the rest. `ApplyFormat`
 * parses each verb into a `Spec` and passes it with the next argument to `ApplyVerb`, which
 * converts the value and then pads it. No function here keeps state between calls.
 */
#include "vyrlog/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "unicode/quote.h"

namespace ovpolicy::vyrlog {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets `Overloaded{...}` deduce its lambda types, which have no names to spell out. `Visit` then
// picks the lambda whose parameter fits the held kind.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string InBase(std::uint64_t v, unsigned base, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest result is a 64-bit value in base 2, which fills the buffer exactly.
  char buf[64];
  int n = 0;
  // Digits come out lowest first and are reversed below. Testing at the end makes 0 yield "0"
  // rather than nothing.
  do {
    buf[n++] = digits[v % base];
    v /= base;
  } while (v > 0);
  std::string out;
  while (n > 0) out += buf[--n];
  return out;
}

// Returns `prefix` followed by `rest` (built in place: g++ warns on literal + string).
std::string Cat(std::string_view prefix, std::string_view rest) {
  std::string out;
  out.reserve(prefix.size() + rest.size());
  out += prefix;
  out += rest;
  return out;
}

bool HasBlank(std::string_view s) { return s.find_first_of(" \t\n\r") != std::string_view::npos; }

// The text of a value inside a map: texts unquoted, lists space-separated in brackets.
void AppendInMap(std::string& out, const Value& v);

void AppendMap(std::string& out, const Map& m) {
  // Sorting pointers leaves the const map untouched and copies no values. The stable sort keeps
  // entries with equal keys in their given order; all of them are written.
  std::vector<const std::pair<std::string, Value>*> sorted;
  sorted.reserve(m.Entries.size());
  for (const auto& e : m.Entries) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  out += "map[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ' ';
    out += sorted[i]->first;
    out += ':';
    AppendInMap(out, sorted[i]->second);
  }
  out += ']';
}

// Writes a value nested in a map, calling itself for list items and `AppendMap` for inner maps.
// The generic lambda at the end takes only kinds without a lambda of their own.
void AppendInMap(std::string& out, const Value& v) {
  v.Visit(Overloaded{
      [&](const std::string& s) { out += s; },
      [&](const Quote& q) { out += q.Text; },
      [&](const TextList& l) {
        out += '[';
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ' ';
          out += l[i];
        }
        out += ']';
      },
      [&](const IntList& l) {
        out += '[';
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ' ';
          out += std::to_string(l[i]);
        }
        out += ']';
      },
      [&](const List& l) {
        out += '[';
        for (std::size_t i = 0; i < l.Items.size(); ++i) {
          if (i > 0) out += ' ';
          AppendInMap(out, l.Items[i]);
        }
        out += ']';
      },
      [&](const Map& m) { AppendMap(out, m); },
      [&](const auto&) { out += RenderValue(v).Text; },
  });
}

// The text a format verb %v or %s prints for a value.
std::string PlainText(const Value& v) {
  // Text must not reach `RenderValue` here: an empty one would print as two quote marks, and a
  // `Quote` would gain quotes.
  if (const auto* s = v.GetIf<std::string>()) return *s;
  if (const auto* q = v.GetIf<Quote>()) return q->Text;
  return RenderValue(v).Text;
}

// Covers the signed kinds only. An unsigned value may exceed the signed range, so `ApplyVerb`
// handles it separately.
std::optional<std::int64_t> AsSigned(const Value& v) {
  if (const auto* i = v.GetIf<std::int64_t>()) return *i;
  if (const auto* h = v.GetIf<Hex>()) return h->Value;
  if (const auto* o = v.GetIf<Octal>()) return o->Value;
  if (const auto* b = v.GetIf<Binary>()) return b->Value;
  return std::nullopt;
}

// A width or precision of -1 means none was given, which keeps "%.0f" distinct from "%f".
struct Spec {
  bool minus = false, plus = false, zero = false, space = false, sharp = false;
  int width = -1, prec = -1;
  char verb = 'v';
};

// Fills `s` up to the width, counted in bytes, and never shortens it. The minus flag is tested
// before zero, so it wins when both are set.
std::string Pad(std::string s, const Spec& spec, bool numeric) {
  if (spec.width < 0 || static_cast<int>(s.size()) >= spec.width) return s;
  const std::size_t fill = static_cast<std::size_t>(spec.width) - s.size();
  if (spec.minus) return s + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Zeros go after a sign: "%05d" with -42 has a fill of 2 and gives "-0042".
    const std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(at, std::string(fill, '0'));
  }
  return std::string(fill, ' ') + s;
}

std::string Integer(std::int64_t i, unsigned base, const Spec& spec, bool upper = false) {
  const bool neg = i < 0;
  // Negating in unsigned arithmetic also works for the smallest `int64_t`, whose magnitude has no
  // signed counterpart.
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  std::string digits = InBase(mag, base, upper);
  if (spec.sharp) {
    if (base == 16) digits = Cat(upper ? "0X" : "0x", digits);
    if (base == 8) digits = Cat("0", digits);
    if (base == 2) digits = Cat("0b", digits);
  }
  if (neg) return Cat("-", digits);
  if (spec.plus) return Cat("+", digits);
  return digits;
}

// Builds a C format and lets `snprintf` do the rounding: a plus flag, precision 2 and verb f make
// "%+.2f", which turns 3.14159 into "+3.14". The width is left out because `ApplyVerb` pads the
// result afterwards.
std::string FloatVerb(double d, const Spec& spec) {
  if (spec.verb == 'g' && spec.prec < 0) return FormatDouble(d);
  char fmt[16];
  std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", spec.plus ? "+" : "", spec.prec < 0 ? 6 : spec.prec,
                spec.verb);
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt, d);
  // `snprintf` returns the length it wanted to write, which can exceed the buffer; the `min` keeps
  // the copy within the bytes really written.
  return std::string(
      buf, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
}

// Marks a verb that doesn't suit its argument and still shows the value: "%d" with the text abc
// gives "%!d(abc)". No padding is applied.
std::string Bad(char verb, const Value& v) {
  std::string out = "%!";
  out += verb;
  out += '(';
  out += PlainText(v);
  out += ')';
  return out;
}

std::string ApplyVerb(const Spec& spec, const Value& v) {
  switch (spec.verb) {
    case 'v':
    case 's': return Pad(PlainText(v), spec, false);
    case 'q': return Pad(unicode::Quote(PlainText(v)), spec, false);
    case 't':
      if (const auto* b = v.GetIf<bool>()) return Pad(*b ? "true" : "false", spec, false);
      return Bad(spec.verb, v);
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b': {
      const unsigned base = spec.verb == 'd'   ? 10
                            : spec.verb == 'o' ? 8
                            : spec.verb == 'b' ? 2
                                               : 16;
      // The `Hex`, `Octal` and `Binary` kinds count as plain integers here; the verb alone chooses
      // the base, and negatives get a minus sign. `Hex{-1}` under "%x" is therefore "-1", not the
      // two's complement form `RenderValue` writes.
      if (auto i = AsSigned(v)) return Pad(Integer(*i, base, spec, spec.verb == 'X'), spec, true);
      if (const auto* u = v.GetIf<std::uint64_t>()) {
        return Pad(InBase(*u, base, spec.verb == 'X'), spec, true);
      }
      if (base == 16) {
        if (const auto* s = v.GetIf<std::string>()) {
          std::string hex;
          for (unsigned char c : *s) {
            const std::string two = InBase(c, 16, spec.verb == 'X');
            // Each byte takes two digits, so a line feed becomes "0a" and the bytes stay
            // separable.
            if (two.size() == 1) hex += '0';
            hex += two;
          }
          return Pad(hex, spec, false);
        }
      }
      return Bad(spec.verb, v);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
      double d = 0;
      // Only a `double` is accepted; an integer under a float verb is reported through `Bad`, not
      // converted.
      if (const auto* f = v.GetIf<double>()) {
        d = *f;
      } else {
        return Bad(spec.verb, v);
      }
      return Pad(FloatVerb(d, spec), spec, true);
    }
    default: return Bad(spec.verb, v);
  }
}

}  // namespace

std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char sci[64];
  // The shortest scientific form is produced first just to learn the decimal exponent, which
  // decides the final form.
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = s.find('e');
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  // 1000000 has exponent 6 and becomes "1e+06", while 123456 has exponent 5 and stays "123456". At
  // the low end 0.0001 stays fixed and 0.00001 becomes "1e-05".
  if (exp < -4 || exp >= 6) {
    std::string out(s.substr(0, e));
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  char fixed[64];
  const auto f = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  return std::string(fixed, f.ptr);
}

// Each lambda returns a `ValueText` because `Visit` deduces a single return type from all its
// branches.
ValueText RenderValue(const Value& v) {
  return v.Visit(Overloaded{
      [](const Absent&) {
        return ValueText{"<nil>", false};
      },
      [](const std::string& s) {
        // An empty text is shown as a pair of quote marks, raw so that `AppendPair` leaves them
        // alone.
        return s.empty() ? ValueText{"\"\"", true} : ValueText{s, false};
      },
      [](std::int64_t i) {
        return ValueText{std::to_string(i), false};
      },
      [](std::uint64_t u) {
        return ValueText{std::to_string(u), false};
      },
      [](double d) {
        return ValueText{FormatDouble(d), false};
      },
      [](bool b) {
        return ValueText{b ? "true" : "false", false};
      },
      [](const errors::Error& e) {
        return ValueText{e.Message(), false};
      },
      [](const Hex& h) {
        return ValueText{Cat("0x", InBase(static_cast<std::uint64_t>(h.Value), 16)), false};
      },
      [](const Octal& o) {
        return ValueText{Cat("0", InBase(static_cast<std::uint64_t>(o.Value), 8)), false};
      },
      [](const Binary& b) {
        return ValueText{Cat("0b", InBase(static_cast<std::uint64_t>(b.Value), 2)), false};
      },
      [](const Quote& q) {
        return ValueText{unicode::Quote(q.Text), true};
      },
      [](const Format& f) {
        std::string text = ApplyFormat(f);
        return text.empty() ? ValueText{"\"\"", true} : ValueText{std::move(text), false};
      },
      [](const CapturedStacktrace& s) {
        return ValueText{s.Text, false};
      },
      [](const TextList& l) {
        std::string out = "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ", ";
          unicode::AppendQuoted(out, l[i]);
        }
        return ValueText{out + "]", true};
      },
      [](const IntList& l) {
        std::string out = "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
          if (i > 0) out += ", ";
          out += std::to_string(l[i]);
        }
        return ValueText{out + "]", true};
      },
      [](const List& l) {
        std::string out = "[";
        for (std::size_t i = 0; i < l.Items.size(); ++i) {
          if (i > 0) out += ", ";
          const std::string text = RenderValue(l.Items[i]).Text;
          // Only items containing blanks are quoted: 1, "a" and "b c" give [1, a, "b c"].
          if (HasBlank(text)) {
            unicode::AppendQuoted(out, text);
          } else {
            out += text;
          }
        }
        return ValueText{out + "]", true};
      },
      [](const Map& m) {
        std::string out;
        AppendMap(out, m);
        return ValueText{out, false};
      },
  });
}

std::string RenderKey(const Value& key) {
  // Text skips `RenderValue` so that an empty key stays empty.
  if (const auto* s = key.GetIf<std::string>()) return *s;
  return RenderValue(key).Text;
}

std::string ApplyFormat(const Format& f) {
  if (f.Parts.empty()) return "";
  const auto* fmtText = f.Parts[0].GetIf<std::string>();
  // Without a format text to lead, all the parts are joined with spaces, the first included.
  if (fmtText == nullptr) {
    std::string out;
    for (std::size_t i = 0; i < f.Parts.size(); ++i) {
      if (i > 0) out += ' ';
      out += PlainText(f.Parts[i]);
    }
    return out;
  }
  const std::string_view fmt = *fmtText;
  std::string out;
  std::size_t arg = 1;
  for (std::size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    ++i;
    Spec spec;
    // Flags may come in any order and repeat. Zeros are consumed here, so a width starts at its
    // first nonzero digit: "%-05s" sets minus, zero and width 5.
    for (; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '-')
        spec.minus = true;
      else if (c == '+')
        spec.plus = true;
      else if (c == '0')
        spec.zero = true;
      else if (c == ' ')
        spec.space = true;
      else if (c == '#')
        spec.sharp = true;
      else
        break;
    }
    auto number = [&](int& into) {
      if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return false;
      into = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        // The cap is applied at every digit, so a long run of digits can neither overflow the
        // `int` nor ask for huge padding.
        into = std::min(into * 10 + (fmt[i] - '0'), 1000);
        ++i;
      }
      return true;
    };
    number(spec.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A dot without digits means precision 0, as in "%.f".
      if (!number(spec.prec)) spec.prec = 0;
    }
    // The text ended inside a verb. Leaving the loop still runs the check for unused arguments
    // below.
    if (i >= fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = fmt[i++];
    // "%%" is handled before the argument check, so it neither uses up an argument nor reports one
    // missing.
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (arg >= f.Parts.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    out += ApplyVerb(spec, f.Parts[arg++]);
  }
  // Unused arguments are listed instead of lost: "a" with 1 and 2 gives "a%!(EXTRA 1, 2)".
  if (arg < f.Parts.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = arg; k < f.Parts.size(); ++k) {
      if (k > arg) out += ", ";
      out += PlainText(f.Parts[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace ovpolicy::vyrlog
