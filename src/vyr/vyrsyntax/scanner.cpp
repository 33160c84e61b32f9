#include "vyr/vyrsyntax/scanner.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "arena/huge_pages.h"
#include "errors/fatal.h"
#include "unicode/charclass.h"
#include "unicode/grapheme.h"
#include "unicode/utf8.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Scanner modes: normal, quoted template, heredoc, bare template and identifier-only.
enum Mode : std::uint8_t { kNormal, kQuoted, kHeredoc, kTemplate, kIdentOnly };

// What a byte starts in normal mode; one table lookup picks the rule.
enum ByteClass : std::uint8_t {
  kcInvalid,  // ASCII characters the language does not use
  kcSpace,    // space and tab, skipped
  kcLF,
  kcCR,
  kcHash,
  kcSlash,
  kcIdent,  // ASCII letters and "_"
  kcDigit,
  kcQuote,
  kcLess,
  kcGreater,
  kcEqual,
  kcBang,
  kcAmp,
  kcPipe,
  kcColon,
  kcDot,
  kcLBrace,
  kcRBrace,
  kcTilde,
  kcSingle,  // one-character tokens numbered by their own code
  kcNonAscii,
};

constexpr std::array<std::uint8_t, 256> MakeNormalTable() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = i < 0x80 ? kcInvalid : kcNonAscii;
  t[' '] = t['\t'] = kcSpace;
  t['\n'] = kcLF;
  t['\r'] = kcCR;
  t['#'] = kcHash;
  t['/'] = kcSlash;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kcIdent;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kcIdent;
  t['_'] = kcIdent;
  for (int c = '0'; c <= '9'; ++c) t[c] = kcDigit;
  t['"'] = kcQuote;
  t['<'] = kcLess;
  t['>'] = kcGreater;
  t['='] = kcEqual;
  t['!'] = kcBang;
  t['&'] = kcAmp;
  t['|'] = kcPipe;
  t[':'] = kcColon;
  t['.'] = kcDot;
  t['{'] = kcLBrace;
  t['}'] = kcRBrace;
  t['~'] = kcTilde;
  for (char c : {'%', '\'', '(', ')', '*', '+', ',', '-', ';', '?', '[', ']', '^', '`'}) {
    t[static_cast<unsigned char>(c)] = kcSingle;
  }
  return t;
}
constexpr auto kNormalClass = MakeNormalTable();

// Bytes that may continue an identifier without decoding: ASCII letters, digits, "_", "-".
constexpr std::array<bool, 256> MakeIdentContinueTable() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = t['-'] = true;
  return t;
}
constexpr auto kIdentContinue = MakeIdentContinueTable();

// Bytes that end a run of literal text: in quoted strings '"', '$', '%', '\\' (handled as a
// unit), CR and LF; in heredocs and bare templates '$', '%', CR and LF. Non-ASCII bytes stop
// the fast loop so that the character can be checked.
constexpr std::array<bool, 256> MakeStopTable(bool quoted) {
  std::array<bool, 256> t{};
  for (int i = 0x80; i < 256; ++i) t[i] = true;
  t['$'] = t['%'] = t['\r'] = t['\n'] = true;
  if (quoted) t['"'] = t['\\'] = true;
  return t;
}
constexpr auto kQuotedStop = MakeStopTable(true);
constexpr auto kLiteralStop = MakeStopTable(false);

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The Unicode White_Space trim used for heredoc closing markers.
std::string_view TrimWhiteSpace(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto d = unicode::DecodeAt(s, b);
    if (d.Codepoint < 0 || !unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint))) break;
    b += d.Length;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    auto d = unicode::DecodeAt(s, k);
    if (d.Codepoint < 0 || k + d.Length != e ||
        !unicode::IsWhiteSpace(static_cast<char32_t>(d.Codepoint))) {
      break;
    }
    e = k;
  }
  return s.substr(b, e - b);
}

struct HeredocInProgress {
  std::string_view Marker;
  bool StartOfLine;
};

// The ASCII-numbered kinds that the invalid-token check reports.
constexpr std::array<bool, 128> MakeRejectedTable() {
  std::array<bool, 128> t{};
  for (char c : {'&', '\'', ';', '^', '`', '|', '~'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr auto kRejected = MakeRejectedTable();

constexpr std::size_t kDeadEnd = static_cast<std::size_t>(-1);

class Scanner {
 public:
  Scanner(std::string_view src, std::string_view filename, vyr::Pos start, Mode mode)
      : line_(start.Line), col_(start.Column), mode_(mode), startMode_(mode) {
    // A source whose offsets do not fit the tokens' and positions' 32 bits scans as empty;
    // the entry points report it.
    if (SourceTooLong(src, filename, start) != nullptr) src = src.substr(0, 0);
    source_ = TokenSource{src, vyr::FileName(filename), start.Byte, start.Line, start.Column};
    if (src.size() >= 3 && src.substr(0, 3) == "\xEF\xBB\xBF") {
      src = src.substr(3);
      skipped_ = 3;
    }
    src_ = src;
  }

  // What the tokens' offsets refer to.
  const TokenSource& Source() const { return source_; }

  // The tokens of the kinds that the invalid-token check reports, in order; the check sees
  // each token on its own, so these give the same diagnostics as the whole list.
  const std::vector<Token>& Rejected() const { return rejected_; }

  // Reports whether the TokenEOF token has been produced.
  bool Done() const { return done_; }

  // Scans the whole source into one list.
  TokenVector Run() {
    TokenVector toks;
    // Room for every token: each but the final TokenEOF covers at least one byte.
    arena::ReserveUpTo(toks, src_.size() + 2, src_.size() / 4 + 16);
    Fill(toks, static_cast<std::size_t>(-1));
    return toks;
  }

  // Appends tokens to `out` until it holds `until` tokens or the source is used up, when the
  // TokenEOF token is appended. Scanning resumes where the previous call stopped.
  void Fill(TokenVector& out, std::size_t until) {
    if (done_) return;
    // The scanner appends to a list of its own (a member, which is quicker to reach).
    toks_.swap(out);
    if (until == static_cast<std::size_t>(-1)) {
      Scan<false>(until);
    } else {
      Scan<true>(until);
    }
    toks_.swap(out);
  }

 private:
  template <bool kLimited>
  void Scan(std::size_t until) {
    const std::size_t n = src_.size();
    std::size_t p = pos_;
    while (p < n && (!kLimited || toks_.size() < until)) {
      std::size_t next = 0;
      switch (mode_) {
        case kNormal: p = ScanNormalRun<kLimited>(p, until); continue;
        case kQuoted: next = ScanQuoted(p); break;
        case kHeredoc:
        case kTemplate: next = ScanLiteral(p); break;
        case kIdentOnly: next = ScanIdentOnly(p); break;
      }
      if (next == kDeadEnd) {
        // No token can be completed here: the rest of the input is one token.
        bool top = startMode_ == kTemplate && modes_.empty();
        Emit(top ? TokenStringLit : TokenInvalid, p, n);
        p = n;
        break;
      }
      p = next;
    }
    pos_ = p;
    if (p >= n) {
      Emit(TokenEOF, n, n);
      done_ = true;
    }
  }

  // Appends a token for src_[s, e) and moves the current position to its end. The bytes
  // between the previous token and this one are skipped spaces and tabs, a column each.
  void Emit(TokenType type, std::size_t s, std::size_t e) {
    const std::int64_t startCol = col_ + static_cast<std::int64_t>(s - prevEnd_);
    std::int64_t line = line_;
    std::int64_t col = startCol;
    AdvanceLineColumn(src_.substr(s, e - s), line, col);
    Append(type, s, e, line_, startCol, line, col);
    line_ = line;
    col_ = col;
    prevEnd_ = e;
  }

  // Writes the token in place in the list.
  [[gnu::always_inline]] void Append(TokenType type, std::size_t s, std::size_t e,
                                     std::int64_t line, std::int64_t col, std::int64_t endLine,
                                     std::int64_t endCol) {
    const Token& t = toks_.emplace_back(
        Token{static_cast<std::uint32_t>(s + skipped_), static_cast<std::uint32_t>(e - s), type,
              static_cast<std::int32_t>(line), static_cast<std::int32_t>(col),
              static_cast<std::int32_t>(endLine), static_cast<std::int32_t>(endCol)});
    if (type < 128 ? kRejected[type]
                   : type == TokenQuotedNewline || type == TokenInvalid || type == TokenBadUTF8) {
      NoteRejected(t);
    }
  }

  // Kept out of line so that Append stays small enough to inline.
  [[gnu::noinline]] void NoteRejected(const Token& t) { rejected_.push_back(t); }

  // Emit for a token known to be ASCII without line breaks: each byte is one column.
  [[gnu::always_inline]] void EmitAscii(TokenType type, std::size_t s, std::size_t e) {
    const std::int64_t startCol = col_ + static_cast<std::int64_t>(s - prevEnd_);
    const std::int64_t endCol = startCol + static_cast<std::int64_t>(e - s);
    Append(type, s, e, line_, startCol, line_, endCol);
    col_ = endCol;
    prevEnd_ = e;
  }

  // Emit for an ASCII token whose only line break is the line ending (LF or CR LF) it ends
  // with: each byte before it is one column, and the token ends at the start of the next line.
  void EmitAsciiLine(TokenType type, std::size_t s, std::size_t e) {
    const std::int64_t startCol = col_ + static_cast<std::int64_t>(s - prevEnd_);
    Append(type, s, e, line_, startCol, line_ + 1, 1);
    ++line_;
    col_ = 1;
    prevEnd_ = e;
  }

  void PushMode(Mode m) {
    modes_.push_back(mode_);
    mode_ = m;
  }

  void PopMode() {
    mode_ = modes_.back();
    modes_.pop_back();
  }

  // Length of the structural UTF-8 character at p, or 0 for a bad byte.
  std::size_t CharLen(std::size_t p) const { return unicode::StructuralCharLength(src_, p); }

  // Length of an identifier-start character at p, or 0.
  std::size_t IdentStartLen(std::size_t p) const {
    if (p >= src_.size()) return 0;
    unsigned char b = static_cast<unsigned char>(src_[p]);
    if (b < 0x80) return kNormalClass[b] == kcIdent ? 1 : 0;
    auto d = unicode::DecodeAt(src_, p);
    if (d.Codepoint < 0 || !unicode::IsIdStart(static_cast<char32_t>(d.Codepoint))) return 0;
    return d.Length;
  }

  // The end of the identifier-continue characters from p.
  std::size_t IdentRest(std::size_t p) const {
    const std::size_t n = src_.size();
    while (p < n) {
      unsigned char b = static_cast<unsigned char>(src_[p]);
      if (kIdentContinue[b]) {
        ++p;
        continue;
      }
      if (b < 0x80) break;
      auto d = unicode::DecodeAt(src_, p);
      if (d.Codepoint < 0 || !unicode::IsIdContinue(static_cast<char32_t>(d.Codepoint))) break;
      p += d.Length;
    }
    return p;
  }

  // Length of the line ending (LF or CR LF) at p, or 0.
  std::size_t LineEndingLen(std::size_t p) const {
    if (p >= src_.size()) return 0;
    if (src_[p] == '\n') return 1;
    if (src_[p] == '\r' && p + 1 < src_.size() && src_[p + 1] == '\n') return 2;
    return 0;
  }

  bool At(std::size_t p, char c) const { return p < src_.size() && src_[p] == c; }

  // "${" or "%{" with an optional "~": opens a sequence in normal mode.
  std::size_t OpenSequence(TokenType type, std::size_t p) {
    std::size_t e = p + 2;
    if (At(e, '~')) ++e;
    EmitAscii(type, p, e);
    ++braces_;
    braceReturn_.push_back(braces_);
    if (!heredocs_.empty()) heredocs_.back().StartOfLine = false;
    PushMode(kNormal);
    return e;
  }

  // "}" (len 1) or "~}" (len 2) in normal mode.
  std::size_t CloseBrace(std::size_t p, std::size_t len) {
    bool closes = !braceReturn_.empty() && braceReturn_.back() == braces_;
    if (len == 1 && !closes) {
      EmitAscii(TokenCBrace, p, p + 1);
      --braces_;
      return p + 1;
    }
    EmitAscii(TokenTemplateSeqEnd, p, p + len);
    --braces_;
    if (closes) {
      braceReturn_.pop_back();
      PopMode();
    }
    return p + len;
  }

  std::size_t LineComment(std::size_t p) {
    std::size_t lf = src_.find('\n', p);
    std::size_t e = lf == std::string_view::npos ? src_.size() : lf + 1;
    Emit(TokenComment, p, e);
    return e;
  }

  std::size_t Op(TokenType type, std::size_t p, std::size_t len) {
    EmitAscii(type, p, p + len);
    return p + len;
  }

  std::size_t Any(TokenType type, std::size_t p, std::size_t len) {
    Emit(type, p, p + len);
    return p + len;
  }

  // A line ending (LF, or CR LF when `len` is 2): it ends at the start of the next line.
  std::size_t Newline(std::size_t p, std::size_t len) {
    EmitAsciiLine(TokenNewline, p, p + len);
    return p + len;
  }

  // Scans normal-mode tokens from `p` until one opens another mode, the source ends or (when
  // `kLimited`) the list holds `until` tokens; returns where it stopped. One call for a run of
  // tokens, so that the scan of each one is inlined into the loop.
  template <bool kLimited>
  [[gnu::noinline]] std::size_t ScanNormalRun(std::size_t p, std::size_t until) {
    const std::size_t n = src_.size();
    do {
      p = ScanNormal(p);
    } while (p < n && mode_ == kNormal && (!kLimited || toks_.size() < until));
    return p;
  }

  [[gnu::always_inline]] std::size_t ScanNormal(std::size_t p) {
    const std::size_t n = src_.size();
    unsigned char c = static_cast<unsigned char>(src_[p]);
    if (kNormalClass[c] == kcSpace) {
      // Spaces and tabs: skipped, and the token after them (which is no space) scanned in the
      // same call.
      ++p;
      while (p < n && (src_[p] == ' ' || src_[p] == '\t')) ++p;
      if (p >= n) return p;
      c = static_cast<unsigned char>(src_[p]);
    }
    switch (kNormalClass[c]) {
      case kcLF: return Newline(p, 1);
      case kcCR:
        if (At(p + 1, '\n')) return Newline(p, 2);
        return Op(TokenInvalid, p, 1);
      case kcHash: return LineComment(p);
      case kcSlash:
        if (At(p + 1, '/')) return LineComment(p);
        if (At(p + 1, '*') && p + 2 < noBlockCloseFrom_) {
          std::size_t close = src_.find("*/", p + 2);
          if (close != std::string_view::npos) return Any(TokenComment, p, close + 2 - p);
          noBlockCloseFrom_ = p + 2;
        }
        return Op(TokenSlash, p, 1);
      case kcIdent: {
        std::size_t e = p + 1;
        while (e < n && kIdentContinue[static_cast<unsigned char>(src_[e])]) ++e;
        if (e < n && static_cast<unsigned char>(src_[e]) >= 0x80) {
          e = IdentRest(e);
          Emit(TokenIdent, p, e);
        } else {
          EmitAscii(TokenIdent, p, e);
        }
        return e;
      }
      case kcDigit: {
        std::size_t q = p + 1;
        std::size_t last = q;
        while (q < n) {
          char d = src_[q];
          if (IsDigit(d)) {
            last = ++q;
          } else if (d == '.') {
            ++q;
          } else if (d == 'e' || d == 'E') {
            std::size_t r = q + 1;
            if (At(r, '+') || At(r, '-')) ++r;
            if (r < n && IsDigit(src_[r])) {
              q = last = r + 1;
            } else {
              break;
            }
          } else {
            break;
          }
        }
        EmitAscii(TokenNumberLit, p, last);
        return last;
      }
      case kcQuote:
        EmitAscii(TokenOQuote, p, p + 1);
        PushMode(kQuoted);
        return p + 1;
      case kcLess: {
        if (At(p + 1, '<')) {
          std::size_t q = p + 2;
          if (At(q, '-')) ++q;
          if (std::size_t l = IdentStartLen(q)) {
            std::size_t e = IdentRest(q + l);
            if (std::size_t le = LineEndingLen(e)) {
              Emit(TokenOHeredoc, p, e + le);
              heredocs_.push_back(HeredocInProgress{src_.substr(q, e - q), true});
              PushMode(kHeredoc);
              return e + le;
            }
          }
        }
        if (At(p + 1, '=')) return Op(TokenLessThanEq, p, 2);
        return Op(TokenLessThan, p, 1);
      }
      case kcGreater:
        if (At(p + 1, '=')) return Op(TokenGreaterThanEq, p, 2);
        return Op(TokenGreaterThan, p, 1);
      case kcEqual:
        if (At(p + 1, '=')) return Op(TokenEqualOp, p, 2);
        if (At(p + 1, '>')) return Op(TokenFatArrow, p, 2);
        return Op(TokenEqual, p, 1);
      case kcBang:
        if (At(p + 1, '=')) return Op(TokenNotEqual, p, 2);
        return Op(TokenBang, p, 1);
      case kcAmp:
        if (At(p + 1, '&')) return Op(TokenAnd, p, 2);
        return Op(TokenBitwiseAnd, p, 1);
      case kcPipe:
        if (At(p + 1, '|')) return Op(TokenOr, p, 2);
        return Op(TokenBitwiseOr, p, 1);
      case kcColon:
        if (At(p + 1, ':')) return Op(TokenDoubleColon, p, 2);
        return Op(TokenColon, p, 1);
      case kcDot:
        if (At(p + 1, '.') && At(p + 2, '.')) return Op(TokenEllipsis, p, 3);
        return Op(TokenDot, p, 1);
      case kcLBrace: ++braces_; return Op(TokenOBrace, p, 1);
      case kcRBrace: return CloseBrace(p, 1);
      case kcTilde:
        if (At(p + 1, '}')) return CloseBrace(p, 2);
        return Op(TokenBitwiseNot, p, 1);
      case kcSingle: return Op(static_cast<TokenType>(c), p, 1);
      case kcInvalid: return Op(TokenInvalid, p, 1);
      default: {  // kcNonAscii (spaces never get here: they were skipped above)
        if (std::size_t l = IdentStartLen(p)) {
          std::size_t e = IdentRest(p + l);
          Emit(TokenIdent, p, e);
          return e;
        }
        if (std::size_t l = CharLen(p)) return Any(TokenInvalid, p, l);
        return Any(TokenBadUTF8, p, 1);
      }
    }
  }

  std::size_t ScanQuoted(std::size_t p) {
    const std::size_t n = src_.size();
    const char c = src_[p];
    if (c == '"') {
      EmitAscii(TokenCQuote, p, p + 1);
      PopMode();
      return p + 1;
    }
    if (c == '$' || c == '%') {
      if (At(p + 1, '{'))
        return OpenSequence(c == '$' ? TokenTemplateInterp : TokenTemplateControl, p);
      if (At(p + 1, c) && At(p + 2, '{')) return Op(TokenQuotedLit, p, At(p + 3, '~') ? 4 : 3);
      if (p + 1 == n) return kDeadEnd;
      return Op(TokenQuotedLit, p, 1);
    }
    if (c == '\r' || c == '\n') {
      std::size_t q = p + 1;
      while (q < n && (src_[q] == '\r' || src_[q] == '\n')) ++q;
      return Any(TokenQuotedNewline, p, q - p);
    }
    std::size_t q = p;
    bool ascii = true;  // then each byte is a column (the token holds no line break)
    while (q < n) {
      unsigned char b = static_cast<unsigned char>(src_[q]);
      if (!kQuotedStop[b]) {
        ++q;
        continue;
      }
      if (b == '\\') {
        // A backslash and the character after it are one unit; before a line ending, a bad
        // byte or the end of the input the backslash stands alone as an invalid token.
        if (q + 1 >= n || src_[q + 1] == '\r' || src_[q + 1] == '\n') break;
        std::size_t l = CharLen(q + 1);
        if (l == 0) break;
        if (l > 1) ascii = false;
        q += 1 + l;
        continue;
      }
      if (b < 0x80) break;
      std::size_t l = CharLen(q);
      if (l == 0) break;
      ascii = false;
      q += l;
    }
    if (q > p) return ascii ? Op(TokenQuotedLit, p, q - p) : Any(TokenQuotedLit, p, q - p);
    if (c == '\\') return Op(TokenInvalid, p, 1);
    return Any(TokenBadUTF8, p, 1);
  }

  // A literal token of heredoc or bare-template text that ends with a line ending of `le`
  // bytes; in a heredoc it may be the closing marker.
  // `ascii`: the bytes before the line ending are ASCII.
  std::size_t LineToken(std::size_t s, std::size_t e, std::size_t le, bool ascii = false) {
    if (mode_ == kHeredoc && heredocs_.back().StartOfLine &&
        TrimWhiteSpace(src_.substr(s, e - s)) == heredocs_.back().Marker) {
      Emit(TokenCHeredoc, s, e - le);
      Emit(TokenNewline, e - le, e);
      heredocs_.pop_back();
      PopMode();
      return e;
    }
    if (ascii) {
      EmitAsciiLine(TokenStringLit, s, e);
    } else {
      Emit(TokenStringLit, s, e);
    }
    if (!heredocs_.empty()) heredocs_.back().StartOfLine = true;
    return e;
  }

  // `ascii`: the bytes are ASCII without line breaks.
  std::size_t PlainLiteral(std::size_t s, std::size_t e, bool ascii = false) {
    if (ascii) {
      EmitAscii(TokenStringLit, s, e);
    } else {
      Emit(TokenStringLit, s, e);
    }
    if (!heredocs_.empty()) heredocs_.back().StartOfLine = false;
    return e;
  }

  std::size_t ScanLiteral(std::size_t p) {
    const std::size_t n = src_.size();
    const char c = src_[p];
    if (c == '$' || c == '%') {
      if (At(p + 1, '{'))
        return OpenSequence(c == '$' ? TokenTemplateInterp : TokenTemplateControl, p);
      if (At(p + 1, c) && At(p + 2, '{')) {
        std::size_t e = At(p + 3, '~') ? p + 4 : p + 3;
        if (std::size_t le = LineEndingLen(e)) return LineToken(p, e + le, le);
        return PlainLiteral(p, e);
      }
      if (p + 1 == n) return kDeadEnd;
      if (static_cast<unsigned char>(src_[p + 1]) < 0x80 && (At(p + 2, '\n') || At(p + 2, '\r'))) {
        return PlainLiteral(p, p + 2);
      }
      return PlainLiteral(p, p + 1);
    }
    if (c == '\r' && !At(p + 1, '\n')) return kDeadEnd;
    std::size_t q = p;
    bool ascii = true;  // then each byte before the line ending is a column
    while (q < n) {
      unsigned char b = static_cast<unsigned char>(src_[q]);
      if (!kLiteralStop[b]) {
        ++q;
        continue;
      }
      if (b < 0x80) break;
      std::size_t l = CharLen(q);
      if (l == 0) break;
      ascii = false;
      q += l;
    }
    if (std::size_t le = LineEndingLen(q)) return LineToken(p, q + le, le, ascii);
    if (q > p) return PlainLiteral(p, q, ascii);
    return Any(TokenBadUTF8, p, 1);
  }

  std::size_t ScanIdentOnly(std::size_t p) {
    if (std::size_t l = IdentStartLen(p)) {
      std::size_t e = IdentRest(p + l);
      Emit(TokenIdent, p, e);
      return e;
    }
    if (std::size_t l = CharLen(p)) return Any(TokenInvalid, p, l);
    return Any(TokenBadUTF8, p, 1);
  }

  std::string_view src_;     // the text after a byte-order mark
  TokenSource source_;       // the whole text
  std::size_t skipped_ = 0;  // the length of the byte-order mark
  std::int64_t line_;
  std::int64_t col_;
  std::size_t prevEnd_ = 0;
  Mode mode_;
  Mode startMode_;
  std::vector<Mode> modes_;
  std::int64_t braces_ = 0;
  std::vector<std::int64_t> braceReturn_;
  std::vector<HeredocInProgress> heredocs_;
  // Once a search for "*/" failed from some offset, no later "/*" can be closed either.
  std::size_t noBlockCloseFrom_ = static_cast<std::size_t>(-1);
  TokenVector toks_;     // the list that Fill appends to, while it runs
  std::size_t pos_ = 0;  // where the next Fill starts
  bool done_ = false;
  std::vector<Token> rejected_;
};

}  // namespace

namespace {

Mode ModeFor(ScanMode mode) {
  switch (static_cast<int>(mode)) {
    case 0: return kNormal;
    case 1: return kTemplate;
    case 2: return kIdentOnly;
    default: errors::Fatal("invalid scanMode");
  }
}

// Scans and runs the invalid-token check, which is skipped when the scanner produced no
// kind that it reports.
LexResult Lex(std::string_view src, std::string_view filename, vyr::Pos start, ScanMode mode) {
  Scanner scanner(src, filename, start, ModeFor(mode));
  LexResult r;
  r.Tokens = scanner.Run();
  r.Source = scanner.Source();
  if (auto tooLong = SourceTooLong(src, filename, start)) r.Diags.Append(std::move(tooLong));
  if (!scanner.Rejected().empty()) r.Diags.Extend(CheckInvalidTokens(scanner.Rejected(), r.Source));
  return r;
}

}  // namespace

namespace {

// Reports whether any byte of `w` equals `c`.
inline bool HasByte(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (0x0101010101010101ULL * c);
  return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}

// Reports whether the eight bytes at `p` are ASCII other than CR and LF.
inline bool PlainAsciiWord(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (w & 0x8080808080808080ULL) == 0 && !HasByte(w, '\n') && !HasByte(w, '\r');
}

}  // namespace

void AdvanceLineColumn(std::string_view bytes, std::int64_t& line, std::int64_t& col) {
  const std::size_t len = bytes.size();
  std::size_t i = 0;
  while (i < len) {
    // Eight ASCII bytes without line breaks are a column each, when an ASCII byte (or the end)
    // follows: a combining mark after the last one would join it.
    if (i + 8 <= len && (i + 8 == len || static_cast<unsigned char>(bytes[i + 8]) < 0x80) &&
        PlainAsciiWord(bytes.data() + i)) {
      col += 8;
      i += 8;
      continue;
    }
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80 && (i + 1 == len || static_cast<unsigned char>(bytes[i + 1]) < 0x80)) {
      // An ASCII byte followed by ASCII (or the end) is a cluster of its own, except CR LF.
      if (b == '\n') {
        ++line;
        col = 1;
      } else if (b == '\r' && i + 1 < len && bytes[i + 1] == '\n') {
        ++line;
        col = 1;
        ++i;
      } else {
        ++col;
      }
      ++i;
      continue;
    }
    std::size_t j = unicode::NextGraphemeEnd(bytes, i);
    std::string_view cluster = bytes.substr(i, j - i);
    if (cluster == "\n" || cluster == "\r\n") {
      ++line;
      col = 1;
    } else {
      ++col;
    }
    i = j;
  }
}

vyr::DiagnosticPtr SourceTooLong(std::string_view src, std::string_view filename, vyr::Pos start) {
  if (static_cast<std::int64_t>(start.Byte) + static_cast<std::int64_t>(src.size()) <=
      vyr::kMaxSourceBytes) {
    return nullptr;
  }
  const vyr::Range at{vyr::FileName(filename), start, start};
  return vyr::MakeDiagnostic(vyr::DiagError, "Source too long",
                             "The source is " + std::to_string(src.size()) +
                                 " bytes long; the longest source that can be read is " +
                                 std::to_string(vyr::kMaxSourceBytes - start.Byte) +
                                 " bytes from where it starts.",
                             at, std::nullopt);
}

struct TokenStream::State {
  Scanner scanner;
  vyr::DiagnosticPtr tooLong;
};

TokenStream::TokenStream(std::string_view src, std::string_view filename, vyr::Pos start,
                         ScanMode mode)
    : state_(std::make_unique<State>(State{Scanner(src, filename, start, ModeFor(mode)),
                                           SourceTooLong(src, filename, start)})) {}

TokenStream::~TokenStream() = default;

void TokenStream::Fill(TokenVector& out, std::size_t count) {
  state_->scanner.Fill(out, out.size() + (count == 0 ? 1 : count));
}

bool TokenStream::Done() const { return state_->scanner.Done(); }

const TokenSource& TokenStream::Source() const { return state_->scanner.Source(); }

vyr::Diagnostics TokenStream::Diagnostics() {
  TokenVector rest;
  while (!Done()) {
    rest.clear();
    Fill(rest, 4096);
  }
  vyr::Diagnostics diags;
  if (state_->tooLong) diags.Append(state_->tooLong);
  if (!state_->scanner.Rejected().empty()) {
    diags.Extend(CheckInvalidTokens(state_->scanner.Rejected(), Source()));
  }
  return diags;
}

ScannedTokens ScanTokens(std::string_view src, std::string_view filename, vyr::Pos start,
                         ScanMode mode) {
  Scanner scanner(src, filename, start, ModeFor(mode));
  ScannedTokens list;
  list.Tokens = scanner.Run();
  list.Source = scanner.Source();
  return list;
}

LexResult LexConfig(std::string_view src, std::string_view filename, vyr::Pos start) {
  return Lex(src, filename, start, ScanMode::Normal);
}

LexResult LexExpression(std::string_view src, std::string_view filename, vyr::Pos start) {
  return Lex(src, filename, start, ScanMode::Normal);
}

LexResult LexTemplate(std::string_view src, std::string_view filename, vyr::Pos start) {
  return Lex(src, filename, start, ScanMode::Template);
}

}  // namespace ovpolicy::vyr::vyrsyntax
