#include "stdlib/yaml/writer.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "unicode/utf8.h"
#include "value/number.h"
#include "value/type.h"

namespace ovpolicy::stdlib::yaml {
namespace {

using value::TypedValue;
using value::TypeKind;

// The spaces one level of block nesting adds; also the indentation indicator of literal blocks.
constexpr int kStep = 2;

// How many characters from a key's start a reader looks for the ':' that makes it a key.
constexpr std::size_t kMaxImplicitKey = 1024;

void AppendHex(std::string& out, char kind, unsigned cp, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "\\%c%0*X", kind, digits, cp);
  out += buf;
}

// YAML's short escape of `cp`, or none.
const char* ShortEscape(std::int32_t cp) {
  switch (cp) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0: return "\\0";
    case 7: return "\\a";
    case 8: return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case 11: return "\\v";
    case 12: return "\\f";
    case '\r': return "\\r";
    case 27: return "\\e";
    case 0x85: return "\\N";
    case 0x2028: return "\\L";
    case 0x2029: return "\\P";
    default: return nullptr;
  }
}

// The escape of a character that double quotes cannot hold as it is, or none.
bool AppendEscape(std::string& out, std::int32_t cp) {
  if (const char* e = ShortEscape(cp)) {
    out += e;
    return true;
  }
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
    AppendHex(out, 'x', static_cast<unsigned>(cp), 2);
    return true;
  }
  if (cp == 0xfeff || cp == 0xfffe || cp == 0xffff) {
    AppendHex(out, 'u', static_cast<unsigned>(cp), 4);
    return true;
  }
  return false;
}

// True when a literal block reads back as exactly `text`: it holds a line feed and no
// character that such a block cannot carry (carriage returns, other controls and the
// characters YAML reads as line breaks).
bool FitsLiteral(std::string_view text) {
  bool newline = false;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::DecodeAt(text, i);
    const std::int32_t cp = d.Codepoint;
    i += d.Length == 0 ? 1 : d.Length;
    if (cp == '\n') {
      newline = true;
      continue;
    }
    if (cp == '\t') continue;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff ||
        cp == 0xfffe || cp == 0xffff) {
      return false;
    }
  }
  return newline;
}

// True when `quoted` followed by ':' reads as a key: the ':' stands within kMaxImplicitKey
// characters (counted by their lead bytes, as a reader counts them) of the key's start.
bool FitsImplicitKey(std::string_view quoted) {
  std::size_t chars = 0;
  for (const char c : quoted) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80 && ++chars > kMaxImplicitKey) return false;
  }
  return true;
}

class Emitter {
 public:
  explicit Emitter(std::string& out) : out_(out) {}

  // Writes `v` whose first line starts where the text stands now (`pad`: after indenting it to
  // `indent`), ending with a line feed.
  value::Expected<void> Node(const TypedValue& v, int indent, bool pad) {
    if (!v.IsKnown()) return value::Error("cannot serialize unknown value as YAML");
    if (IsBlockCollection(v)) {
      const bool keyed = v.Type().IsMap() || v.Type().IsObject();
      bool first = true;
      for (const value::Element& e : v.Elements()) {
        if (!first || pad) out_.append(static_cast<std::size_t>(indent), ' ');
        first = false;
        if (keyed) {
          Key(e.Key.AsString(), indent);
        } else {
          out_ += '-';
        }
        if (auto r = Child(e.Value, indent + kStep, keyed); !r) return r;
      }
      return {};
    }
    if (pad) out_.append(static_cast<std::size_t>(indent), ' ');
    return Scalar(v, pad ? indent + kStep : indent);
  }

 private:
  static bool IsBlockCollection(const TypedValue& v) {
    if (v.IsNull()) return false;
    switch (v.Type().Kind()) {
      case TypeKind::List:
      case TypeKind::Set:
      case TypeKind::Tuple:
      case TypeKind::Map:
      case TypeKind::Object: return v.LengthInt() > 0;
      default: return false;
    }
  }

  // "key:", or for a key too long to be found before its ':', "? key" and ':' on the next line
  // at the mapping's indentation `indent`.
  void Key(std::string_view key, int indent) {
    const std::string quoted = DoubleQuoted(key);
    if (FitsImplicitKey(quoted)) {
      out_ += quoted;
    } else {
      out_ += "? ";
      out_ += quoted;
      out_ += '\n';
      out_.append(static_cast<std::size_t>(indent), ' ');
    }
    out_ += ':';
  }

  // A value after "key:" or "-": a collection of a mapping on the lines below; a sequence's
  // collection element starts on the same line.
  value::Expected<void> Child(const TypedValue& v, int indent, bool underKey) {
    if (IsBlockCollection(v)) {
      if (underKey) {
        out_ += '\n';
        return Node(v, indent, true);
      }
      out_ += ' ';
      return Node(v, indent, false);
    }
    out_ += ' ';
    return Scalar(v, indent);
  }

  // A scalar or an empty collection; a literal block's lines are indented to `indent`.
  value::Expected<void> Scalar(const TypedValue& v, int indent) {
    if (v.IsNull()) {
      out_ += "null\n";
      return {};
    }
    switch (v.Type().Kind()) {
      case TypeKind::Bool: out_ += v.AsBool() ? "true\n" : "false\n"; return {};
      case TypeKind::Number: {
        const value::Number n = v.AsNumber();
        if (n.IsInfinite()) {
          out_ += n.Sign() > 0 ? ".inf\n" : "-.inf\n";
        } else {
          out_ += n.ToDecimalString();
          out_ += '\n';
        }
        return {};
      }
      case TypeKind::String: {
        const std::string_view s = v.AsString();
        if (FitsLiteral(s)) {
          Literal(s, indent);
        } else {
          out_ += DoubleQuoted(s);
          out_ += '\n';
        }
        return {};
      }
      case TypeKind::List:
      case TypeKind::Set:
      case TypeKind::Tuple: out_ += "[]\n"; return {};
      case TypeKind::Map:
      case TypeKind::Object: out_ += "{}\n"; return {};
      default: break;
    }
    return value::Error("can't marshal " + v.Type().FriendlyName() + " as YAML");
  }

  // "|" with the indicators that read `s` back exactly: the indentation when the text starts
  // with a space, a tab or a line break, and "-", none or "+" for no, one or more final line
  // feeds.
  void Literal(std::string_view s, int indent) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    const std::string_view body = s.substr(0, s.size() - trailing);
    out_ += '|';
    if (s[0] == ' ' || s[0] == '\t' || s[0] == '\n') out_ += static_cast<char>('0' + kStep);
    if (trailing == 0) {
      out_ += '-';
    } else if (trailing > 1 || body.empty()) {
      out_ += '+';
    }
    out_ += '\n';
    if (!body.empty()) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t nl = body.find('\n', start);
        const std::string_view line = body.substr(start, nl == body.npos ? body.npos : nl - start);
        if (!line.empty()) {
          out_.append(static_cast<std::size_t>(indent), ' ');
          out_ += line;
        }
        out_ += '\n';
        if (nl == body.npos) break;
        start = nl + 1;
      }
      if (trailing > 0) --trailing;  // the last line's own line feed
    }
    out_.append(trailing, '\n');
  }

  std::string& out_;
};

}  // namespace

std::string DoubleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Decoded d = unicode::DecodeAt(text, i);
    const std::size_t n = d.Length == 0 ? 1 : d.Length;
    if (d.Codepoint < 0 || !AppendEscape(out, d.Codepoint)) out.append(text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

value::Expected<std::string> Write(const TypedValue& v) {
  if (!v.IsWhollyKnown()) return value::Error("cannot serialize unknown value as YAML");
  std::string out;
  if (auto r = Emitter(out).Node(v, 0, true); !r) return r.error();
  return out;
}

}  // namespace ovpolicy::stdlib::yaml
