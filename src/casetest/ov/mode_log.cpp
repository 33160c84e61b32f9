// Mode log: scripted entries written through the structured logger, compared as exact lines.
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/script.h"
#include "vyrlog/logger.h"

namespace ovpolicy::casetest {
namespace {

using vyrlog::Value;

// 2025-03-04T05:06:07.089123456+01:00: every case's clock.
constexpr vyrlog::Time kCaseTime{1741061167089123456, 3600};

// Reads the notation of one entry line from left to right.
class LineReader {
 public:
  // Keeps only a view of the text and a position in it, so the text must outlive the reader. Each
  // script step makes its own reader over the rest of its line.
  explicit LineReader(std::string_view s) : s_(s) {}

  bool AtEnd() {
    SkipSpace();
    return pos_ >= s_.size();
  }
  const std::optional<std::string>& error() const { return error_; }

  // A word: letters, digits and "_.@-+/" up to a space, "=", "(", "{" or ",".
  std::string Word() {
    // The word also ends at a closing bracket or a colon, so hex(255) reads as hex, then 255. A
    // double quote does not end it, which is why callers peek for a quote first. The result is
    // empty at the end of the line or on a stop character, and callers have to expect that.
    SkipSpace();
    const std::size_t start = pos_;
    while (pos_ < s_.size() &&
           std::string_view(" =({,)}:").find(s_[pos_]) == std::string_view::npos) {
      ++pos_;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  // Consumes the character only on a match, but leading spaces are skipped either way, so list(1 ,
  // 2) reads like list(1,2).
  bool Eat(char c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    SkipSpace();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  // A double-quoted text with the escapes of input sections.
  std::optional<std::string> Quoted() {
    std::string_view rest = s_.substr(pos_);
    std::string out;
    if (auto err = TakeQuoted(rest, out)) return Fail(*err);
    // TakeQuoted moves the start of rest past what it read, so the position follows from the
    // length left: with 12 of 20 bytes left it becomes 8. On failure the position stays where it
    // was.
    pos_ = s_.size() - rest.size();
    return out;
  }

  // One value of the notation.
  std::optional<Value> ReadValue() {
    if (Peek('"')) {
      auto q = Quoted();
      if (!q) return std::nullopt;
      return Value(std::move(*q));
    }
    const std::string w = Word();
    if (w.empty()) return FailV("expected a value");
    if (w == "true" || w == "false") return Value(w == "true");
    if (w == "nil") return Value();
    if (w == "hex" || w == "octal" || w == "binary") {
      if (!Eat('(')) return FailV("expected ( after " + w);
      // The argument is written in decimal whatever the wrapper: hex(255) is accepted, while
      // hex(0xff) fails because the x is left over.
      auto n = Integer(Word());
      if (!n || !Eat(')')) return FailV("expected an integer and ) in " + w);
      if (w == "hex") return Value(vyrlog::Hex{*n});
      if (w == "octal") return Value(vyrlog::Octal{*n});
      return Value(vyrlog::Binary{*n});
    }
    if (w == "quote" || w == "error" || w == "stack") {
      if (!Eat('(')) return FailV("expected ( after " + w);
      auto q = Quoted();
      if (!q || !Eat(')')) return FailV("expected a quoted text and ) in " + w);
      if (w == "quote") return Value(vyrlog::Quote{std::move(*q)});
      if (w == "error") return Value(errors::Error(std::move(*q)));
      return Value(vyrlog::CapturedStacktrace{std::move(*q)});
    }
    if (w == "list" || w == "format") {
      if (!Eat('(')) return FailV("expected ( after " + w);
      std::vector<Value> items;
      while (!Eat(')')) {
        // A comma is needed before each item but the first. An empty list() is accepted; list(1,)
        // fails, since a value must follow the comma.
        if (!items.empty() && !Eat(',')) return FailV("expected , or ) in " + w);
        auto v = ReadValue();
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
      }
      if (w == "format") return Value(vyrlog::Format{std::move(items)});
      return ListOf(std::move(items));
    }
    if (w == "map") {
      if (!Eat('{')) return FailV("expected { after map");
      vyrlog::Map m;
      while (!Eat('}')) {
        if (!m.Entries.empty() && !Eat(',')) return FailV("expected , or } in map");
        // A malformed quoted key becomes an empty string here, but the position still stands on
        // its opening quote, so the check for the colon fails and the error of Quoted is the one
        // kept. Entries are appended in order, and a repeated key is not merged.
        std::string key = Peek('"') ? Quoted().value_or("") : Word();
        if (!Eat(':')) return FailV("expected : after a map key");
        auto v = ReadValue();
        if (!v) return std::nullopt;
        m.Entries.emplace_back(std::move(key), std::move(*v));
      }
      return Value(std::move(m));
    }
    // Integers are tried before doubles, so 5 is an integer and 5.0 a double. A whole number too
    // large for 64 bits, such as 9223372036854775808, fails the first attempt and becomes a
    // double.
    if (auto n = Integer(w)) return Value(*n);
    double d = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), d);
    if (r.ec == std::errc() && r.ptr == w.data() + w.size()) return Value(d);
    return FailV("unknown value " + w);
  }

  // Key=value items, or a bare value (an odd one).
  std::optional<std::vector<Value>> ReadPairs() {
    std::vector<Value> out;
    while (!AtEnd()) {
      // Whether a word is a key shows only once the equals sign has or has not followed it, so the
      // position is saved for a second reading. In a=1 hex(2) the first item gives the text a and
      // the integer 1; for the second, hex is read as a key, no equals sign follows, and ReadValue
      // starts again at hex.
      const std::size_t save = pos_;
      std::optional<std::string> key;
      if (Peek('"')) {
        key = Quoted();
        if (!key) return std::nullopt;
      } else {
        key = Word();
      }
      if (Eat('=')) {
        out.emplace_back(std::move(*key));
      } else {
        pos_ = save;
      }
      auto v = ReadValue();
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  static std::optional<std::int64_t> Integer(const std::string& w) {
    std::int64_t n = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), n);
    // The whole word must be used up: 12x is no integer, nor is +5, because from_chars takes no
    // plus sign. A value out of range is refused too.
    if (w.empty() || r.ec != std::errc() || r.ptr != w.data() + w.size()) return std::nullopt;
    return n;
  }
  // A list of texts or of integers keeps its element kind; any other list is mixed.
  static Value ListOf(std::vector<Value> items) {
    // Both start false for an empty list, which therefore ends as the mixed kind. list(1,2) keeps
    // ints true to the end; in list(1,"a") each element rules out one of the two.
    bool texts = !items.empty(), ints = !items.empty();
    for (const Value& v : items) {
      texts = texts && v.IsText();
      ints = ints && v.GetIf<std::int64_t>() != nullptr;
    }
    if (texts) {
      vyrlog::TextList l;
      for (const Value& v : items) l.push_back(*v.GetIf<std::string>());
      return Value(std::move(l));
    }
    if (ints) {
      vyrlog::IntList l;
      for (const Value& v : items) l.push_back(*v.GetIf<std::int64_t>());
      return Value(std::move(l));
    }
    return Value(vyrlog::List{std::move(items)});
  }
  void SkipSpace() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  std::nullopt_t Fail(std::string why) {
    // The first error wins, as it is the closest to the cause: for quote(x) the message of Quoted
    // stays, not the later one about the expected text and bracket.
    if (!error_) error_ = std::move(why);
    return std::nullopt;
  }
  std::optional<Value> FailV(std::string why) {
    Fail(std::move(why));
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

std::optional<vyrlog::Level> ParseLevel(const std::string& w) {
  // Has to come first, because below NoLevel means that the word is no level name.
  if (w == "none") return vyrlog::Level::NoLevel;
  const vyrlog::Level l = vyrlog::LevelFromString(w);
  if (l != vyrlog::Level::NoLevel) return l;
  int n = 0;
  // Any other whole integer is cast as it is, without a range check, so a case can use a level
  // that has no name.
  const auto r = std::from_chars(w.data(), w.data() + w.size(), n);
  if (!w.empty() && r.ec == std::errc() && r.ptr == w.data() + w.size())
    return static_cast<vyrlog::Level>(n);
  return std::nullopt;
}

// Writes an entry `LEVEL "MESSAGE" PAIRS...` read by `r` through `log`.
std::optional<std::string> WriteEntry(vyrlog::Logger& log, std::optional<vyrlog::Level> level,
                                      LineReader& r) {
  // The missing level is handled here so that both callers can pass the result of ParseLevel
  // straight on. As in the script steps, an empty result means success and a text is the error.
  if (!level) return "unknown level or operation";
  auto msg = r.Quoted();
  if (!msg) return r.error().value_or("expected the message");
  auto pairs = r.ReadPairs();
  if (!pairs) return r.error().value_or("bad pairs");
  switch (*level) {
    case vyrlog::Level::Trace: log.Trace(*msg, *pairs); break;
    case vyrlog::Level::Debug: log.Debug(*msg, *pairs); break;
    case vyrlog::Level::Info: log.Info(*msg, *pairs); break;
    case vyrlog::Level::Warn: log.Warn(*msg, *pairs); break;
    case vyrlog::Level::Error: log.Error(*msg, *pairs); break;
    // Takes the levels without a method of their own above, such as none or an unnamed number.
    default: log.Log(*level, *msg, *pairs); break;
  }
  return std::nullopt;
}

// The vocabulary of `entries`: each line works on the newest logger of `chain`; a line that
// starts with a level (or `log LEVEL`) writes an entry.
Vocabulary LogSteps(std::vector<vyrlog::LoggerPtr>& chain) {
  using Result = std::optional<std::string>;
  auto named = [&chain](bool reset) {
    // The returned step runs after this function has ended, so it copies reset; it refers to the
    // chain, which must outlive the vocabulary.
    return [&chain, reset](const ScriptLine& l) -> Result {
      LineReader r(l.Rest);
      std::optional<std::string> name =
          r.Peek('"') ? r.Quoted() : std::optional<std::string>(r.Word());
      if (!name) return r.error().value_or("bad name");
      chain.push_back(reset ? chain.back()->ResetNamed(*name) : chain.back()->Named(*name));
      return std::nullopt;
    };
  };
  return {
      {"with",
       [&chain](const ScriptLine& l) -> Result {
         LineReader r(l.Rest);
         auto pairs = r.ReadPairs();
         if (!pairs) return r.error().value_or("bad pairs");
         chain.push_back(chain.back()->With(*pairs));
         return std::nullopt;
       }},
      {"named", named(false)},
      {"reset-named", named(true)},
      {"set-level",
       [&chain](const ScriptLine& l) -> Result {
         LineReader r(l.Rest);
         auto level = ParseLevel(r.Word());
         if (!level) return "unknown level";
         // Changes the newest logger in place and adds nothing to the chain, so a following "up"
         // leaves this logger rather than undoing the level.
         chain.back()->SetLevel(*level);
         return std::nullopt;
       }},
      {"up",
       [&chain](const ScriptLine&) -> Result {
         // The root logger is never popped; the other steps call chain.back() unchecked and rely
         // on that.
         if (chain.size() < 2) return "no logger to go back to";
         chain.pop_back();
         return std::nullopt;
       }},
      {"stdlog",
       [&chain](const ScriptLine& l) -> Result {
         LineReader r(l.Rest);
         vyrlog::StandardLoggerOptions opts;
         // Options run up to the opening quote. If the line ends without one, Word returns an
         // empty text, which is refused as an unknown option, so the loop cannot run on.
         while (!r.Peek('"')) {
           std::string w = r.Word();
           // Word stops at the equals sign, so force=warn comes in parts and is joined again; the
           // level is then what follows the six characters of "force=".
           if (r.Eat('=')) {
             w += '=';
             w += r.Word();
           }
           if (w == "infer") {
             opts.InferLevels = true;
           } else if (w == "timestamp") {
             opts.InferLevelsWithTimestamp = true;
           } else if (w.rfind("force=", 0) == 0) {
             auto level = ParseLevel(w.substr(6));
             if (!level) return "unknown level";
             opts.ForceLevel = *level;
           } else {
             return "unknown stdlog option " + w;
           }
         }
         auto text = r.Quoted();
         if (!text || !r.AtEnd()) return r.error().value_or("text after the quoted line");
         (void)chain.back()->StandardWriter(opts)->Write(*text);
         return std::nullopt;
       }},
      {"log",
       [&chain](const ScriptLine& l) -> Result {
         LineReader r(l.Rest);
         // The reader is passed by reference, and the level word is taken from it before
         // WriteEntry begins, so the message is what comes next.
         return WriteEntry(*chain.back(), ParseLevel(r.Word()), r);
       }},
  };
}

ModeResult RunLog(const CaseFile& file) {
  ModeResult res;
  vyrlog::LoggerOptions opts;
  // A fixed clock makes the time in each line the same on every run, which an exact comparison
  // needs.
  opts.TimeFn = [] { return kCaseTime; };
  if (auto err = ParseArgs(
          file, {Text("name=", opts.Name),
                 {"level=",
                  [&opts](std::string_view text) -> std::optional<std::string> {
                    auto level = ParseLevel(std::string(text));
                    if (!level) return "unknown level";
                    opts.Level = *level;
                    return std::nullopt;
                  }},
                 Flag("json", opts.JSONFormat),
                 Flag("time=none", opts.DisableTime),
                 Set("time=RFC3339", opts.TimeFormat, std::string(vyrlog::kRFC3339Layout)),
                 Flag("sync-parent-level", opts.SyncParentLevel),
                 Flag("independent-levels", opts.IndependentLevels),
                 Flag("json-escape-disabled", opts.JSONEscapeDisabled)})) {
    return ModeError(*err);
  }
  // Shared with the logger through the options, and kept here to read the text back once the
  // script has run.
  auto out = std::make_shared<vyrlog::MemoryOutput>();
  opts.Output = out;
  std::vector<vyrlog::LoggerPtr> chain{vyrlog::New(opts)};
  ScriptOptions script;
  // Here the operation itself is the level: in info "hi" a=1 the level comes from Op, and the
  // reader covers only the message and the pairs. A word that is neither a step nor a level ends
  // as the error "unknown level or operation".
  script.Otherwise = [&chain](const ScriptLine& l) {
    LineReader r(l.Rest);
    return WriteEntry(*chain.back(), ParseLevel(l.Op), r);
  };
  script.Where = [](const ScriptLine& l) { return l.Text + ": "; };
  const std::vector<std::string> errors =
      RunScript(file.Find("entries")->Content, LogSteps(chain), script);
  // Only the first error is reported, and the lines logged so far are dropped with it.
  if (!errors.empty()) return ModeError(errors.front());
  res.Outputs.emplace_back("output", ExpectationLines(out->Text(), {}));
  return res;
}

const ModeTable kModes{
    {Mode{"log",
          "writes scripted entries through the structured logger; args: name=N level=L json "
          "time=RFC3339|none sync-parent-level independent-levels json-escape-disabled",
          {"entries"},
          {},
          {"output"},
          RunLog}}};

}  // namespace
}  // namespace ovpolicy::casetest
