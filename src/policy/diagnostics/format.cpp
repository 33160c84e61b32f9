/*
 * Expands a format string in one pass from left to right, handing out arguments in order through a
 * single cursor. Mismatches between verbs and arguments are written into the output text, so a
 * caller gets a string back and no separate error.
 */
#include "policy/diagnostics/format.h"

#include "unicode/quote.h"

namespace ovpolicy::policy::diagnostics {
namespace {

std::string Plain(const FormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&arg)) return std::to_string(*i);
  // The two checks above leave the unsigned case; a further alternative in `FormatArg` would make
  // this `std::get` throw.
  return std::to_string(std::get<std::uint64_t>(arg));
}

std::string_view KindName(const FormatArg& arg) {
  if (std::holds_alternative<std::string>(arg)) return "string";
  if (std::holds_alternative<std::int64_t>(arg)) return "int";
  return "uint";
}

void BadVerb(std::string& out, char verb, const FormatArg& arg) {
  out += "%!";
  out += verb;
  out += '(';
  out += KindName(arg);
  out += '=';
  out += Plain(arg);
  out += ')';
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // This check must come before the `++i` below, which would otherwise step past the end of
    // `format`.
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // The argument is used up even when the verb turns out not to fit it, so later verbs stay
    // paired with their own arguments.
    const FormatArg& arg = args[next++];
    const bool isText = std::holds_alternative<std::string>(arg);
    switch (verb) {
      case 's':
      case 'v': out += Plain(arg); break;
      case 'q':
        if (isText) {
          unicode::AppendQuoted(out, std::get<std::string>(arg));
        } else {
          BadVerb(out, verb, arg);
        }
        break;
      case 'd':
        if (isText) {
          BadVerb(out, verb, arg);
        } else {
          out += Plain(arg);
        }
        break;
      default: BadVerb(out, verb, arg); break;
    }
  }
  // `next` is the first unused index: "%s" with "a" and 2 leaves it at 1, which appends "%!(EXTRA
  // int=2)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      out += KindName(args[i]);
      out += '=';
      out += Plain(args[i]);
    }
    out += ')';
  }
  return out;
}

}  // namespace ovpolicy::policy::diagnostics
