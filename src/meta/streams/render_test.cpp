/*
 * Checks diagnostic boxes at two levels: the marked-up string that `Diagnostic` returns, and the
 * bytes that `PrintDiagnostics` writes after colour expansion and wrapping. Small helpers parse
 * and evaluate source text to obtain diagnostics together with the file map that rendering needs.
 * Written output is captured through a descriptor, either a packet socket or a memory file, and
 * read back after printing returns.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "meta/streams/streams.h"
#include "meta/streams/wrap.h"
#include "value/marks.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::meta::streams {
namespace {

using policy::diagnostics::snippet::FileMap;

// A packet socket pair: every write arrives as one message, so a test can count writes.
class Packets {
 public:
  Packets() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0); }
  ~Packets() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int writer() const { return fds_[0]; }
  // Drains what has already arrived and removes it, so a later call sees only newer writes. Call
  // it after printing, since it does not wait for data.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    std::string buf(1 << 20, '\0');
    // The zero timeout makes `poll` return 0 once the queue is empty, where a plain `recv` would
    // block.
    for (pollfd pfd{fds_[1], POLLIN, 0}; ::poll(&pfd, 1, 0) == 1;) {
      const ssize_t n = ::recv(fds_[1], buf.data(), buf.size(), 0);
      if (n <= 0) break;
      out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A memory file for output too large for one packet.
class MemFile {
 public:
  MemFile() : fd_(::memfd_create("render-test", MFD_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~MemFile() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string Contents() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      // Reads at an explicit offset, because writing has left the descriptor's own position at the
      // end of the data.
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  int fd_;
};

// A positive `columns` fixes the width. Zero makes the stream ask its descriptor, which for a
// memory file ends in the default width.
Streams StreamsOver(int errFd, int columns = 0) {
  return Streams(Stream(STDOUT_FILENO), Stream(errFd, {}, columns), {});
}

struct Parsed {
  FileMap files;
  std::shared_ptr<const vyr::File> file;
  vyr::Diagnostics diags;
};

// Files the source under the same name the parser receives, so that a diagnostic's subject can be
// matched to its code. Parse errors are returned in `diags`, not asserted here.
Parsed Parse(const std::string& src, const std::string& name) {
  vyr::vyrsyntax::ConfigResult r = vyr::vyrsyntax::ParseConfig(src, name, vyr::kInitialPos);
  Parsed p;
  p.file = r.File;
  p.files[name] = r.File;
  p.diags = r.Diags;
  return p;
}

// The diagnostics of evaluating every top-level attribute of `p` in `ctx`.
vyr::Diagnostics Evaluate(const Parsed& p, const vyr::EvalContext* ctx) {
  // Gathers evaluation errors only; those from parsing stay in `p.diags`.
  vyr::Diagnostics out;
  for (const auto& [name, attr] : p.file->Body->JustAttributes().Attributes) {
    out.Extend(attr->Expr->Value(ctx).Diags);
  }
  return out;
}

TEST(PrintDiagnostics, OneWritePerBoxExpandedAndWrappedAtTheStreamWidth) {
  Parsed p = Parse("a = 1 + \"x\"\n", "w.vyr");
  vyr::Diagnostics diags = Evaluate(p, nullptr);
  ASSERT_EQ(diags.size(), 1u);
  diags.Append(nullptr);  // skipped
  diags.Append(vyr::MakeDiagnostic(vyr::DiagWarning, "Second", "A detail long enough to wrap."));

  Packets out;
  // The width of 20 applies twice: when the detail is wrapped inside the box, and when the
  // finished box is wrapped on output.
  const Streams s = StreamsOver(out.writer(), 20);
  s.PrintDiagnostics(diags, p.files);
  const std::vector<std::string> writes = out.Take();
  ASSERT_EQ(writes.size(), 2u);
  const ColorFormatter color;
  EXPECT_EQ(writes[0], WrapString(color.Color(s.Diagnostic(*diags[0], 20, p.files)), 20));
  // The second write belongs to index 2, since the null entry at index 1 produces no box.
  EXPECT_EQ(writes[1], WrapString(color.Color(s.Diagnostic(*diags[2], 20, p.files)), 20));
  // Without this check, the comparisons above would also pass if the second wrapping changed
  // nothing.
  EXPECT_NE(writes[1], color.Color(s.Diagnostic(*diags[2], 20, p.files)));  // wrapped again
  for (const char* token : {"[red]", "[bold]", "[reset]", "[underline]", "[yellow]"}) {
    EXPECT_EQ(writes[0].find(token), std::string::npos) << token;
    EXPECT_EQ(writes[1].find(token), std::string::npos) << token;
  }

  s.PrintDiagnostics({}, p.files);
  EXPECT_TRUE(out.Take().empty());
}

TEST(PrintDiagnostics, FramingStopsAtAOneMegabyteSourceLine) {
  const std::string word(1 << 20, 'q');
  Parsed p = Parse("x = \"" + word + "\" + 1\n", "big.vyr");
  // The source must parse, so that the one diagnostic comes from evaluating the addition.
  ASSERT_TRUE(p.diags.empty());
  const vyr::Diagnostics diags = Evaluate(p, nullptr);
  ASSERT_EQ(diags.size(), 1u);
  MemFile f;
  StreamsOver(f.fd()).PrintDiagnostics(diags, p.files);
  // The code line is too long to frame: the box ends with the line before it.
  EXPECT_EQ(f.Contents(),
            "\x1b[31m\u2577\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m \x1b[31m\x1b[1mError: \x1b[0m\x1b[1mInvalid operand\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m\n"
            "\x1b[31m\u2502\x1b[0m   on big.vyr line 1:\n"
            "\x1b[31m\u2575\x1b[0m\n");
}

TEST(Diagnostic, FramingStopsAtTheFirstLineOf64KiB) {
  // Must equal `kMaxFramedLine` in the renderer, or the rows no longer sit on the boundary.
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string top = "[red]\u2577[reset]\n";
  const std::string head =
      "[red]\u2502[reset] [red][bold]Error: [reset][bold]S[reset]\n[red]\u2502[reset]\n";
  const std::string bottom = "[red]\u2575[reset]\n";
  struct Row {
    std::string detail;
    std::string framed;  // the body lines after the summary's
  };
  // 65535 bytes are still framed and 65536 are not. The bar is outside this count, as a line is
  // measured before its prefix is added. Neither text has a space, so wrapping at 78 leaves it
  // whole.
  const std::string shorter(kLimit - 1, 'a'), limit(kLimit, 'b');
  const std::vector<Row> rows = {
      {shorter + "\nafter", "[red]\u2502[reset] " + shorter + "\n[red]\u2502[reset] after\n"},
      {limit + "\nafter", ""},
      {"before\n" + limit, "[red]\u2502[reset] before\n"},
      {"before\n\n" + limit + "a\nafter\n\nmore",
       "[red]\u2502[reset] before\n[red]\u2502[reset]\n"},
  };
  // Nothing is written to this descriptor; the test only compares returned strings.
  const Streams s = StreamsOver(STDERR_FILENO);
  for (const Row& row : rows) {
    const vyr::Diagnostic diag(vyr::DiagError, "S", row.detail);
    // Reports the detail's size on failure, not its 64 KiB of text.
    EXPECT_EQ(s.Diagnostic(diag, 78, {}), top + head + row.framed + bottom) << row.detail.size();
  }
}

TEST(Diagnostic, OddInputsStillGiveABox) {
  const Streams s = StreamsOver(STDERR_FILENO);
  Parsed p = Parse("a = 1\n", "o.vyr");
  const auto capsule = value::CapsuleType::Make("handle", "handle", value::CapsuleOps{});
  vyr::EvalContext::VariableMap vars;
  vars["cap"] = value::CapsuleVal(capsule, std::make_shared<int>(7));
  vars["marked"] = value::StringVal("m").Mark(value::Mark(value::kValueMark, "other"));
  vars["later"] = value::UnknownVal(value::ValueType::List(value::ValueType::String()));
  vars["novalue"] = value::TypedValue();
  vars["dyn"] = value::DynamicVal();
  auto ctx = vyr::EvalContext::New(vars, vyr::EvalContext::FunctionMap{});
  // The list refers to all five variables, so one diagnostic yields a value line for each.
  vyr::vyrsyntax::ExpressionResult expr =
      vyr::vyrsyntax::ParseExpression("[cap, marked, later, novalue, dyn]", "e", vyr::kInitialPos);

  // An empty range at byte 5, just past "a = 1", so the underline and reset marks stand side by
  // side at the line's end.
  auto diag =
      vyr::MakeDiagnostic(vyr::DiagError, "Odd", "", vyr::Range{"o.vyr", {1, 6, 5}, {1, 6, 5}});
  diag->Expression = expr.Expr;
  // Value lines need the expression and the context together: one names the variables, the other
  // holds their values.
  diag->EvalContext = ctx;
  const std::string box = s.Diagnostic(*diag, 78, p.files);
  for (const char* want :
       {"[bold]cap[reset] is handle\n", "[bold]marked[reset] is \"m\"\n",
        "[bold]later[reset] is (not yet known)\n", "[bold]novalue[reset] is null\n",
        "[bold]dyn[reset] is (not yet known)\n", "   1: a = 1[underline][reset]\n"}) {
    EXPECT_NE(box.find(want), std::string::npos) << want << " in\n" << box;
  }

  // A file name whose entry holds no file, a severity outside the table, widths that leave no
  // room (no word is shorter than such a limit, so nothing breaks).
  FileMap empty{{"none.vyr", nullptr}};
  // Severity 7 falls to the default style, which has no label text and no bar, so body lines start
  // at the first column.
  vyr::Diagnostic odd(static_cast<vyr::DiagnosticSeverity>(7), "Seven", "some words here",
                      vyr::Range{"none.vyr", {3, 1, 0}, {3, 2, 1}});
  odd.Extra = std::make_shared<vyr::Diagnostic>(vyr::DiagError, "", "nested words",
                                                vyr::Range{"none.vyr", {4, 1, 0}, {4, 1, 0}});
  // The outer limits come to 0, 0 and 1. The nested detail gives up 6 more columns, so its limit
  // is 0 each time.
  for (int width : {0, -5, 1}) {
    EXPECT_EQ(s.Diagnostic(odd, width, empty),
              "\n[reset][bold]Seven[reset]\n\n  on none.vyr line 3:\n  (source code not "
              "available)\nsome words here\n    [dark_gray]\u251c\u2500\u2500\u2500\u2500\u2500"
              "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500[reset]\n"
              "    [dark_gray]\u2502[reset] nested words\n"
              "    [dark_gray]\u2502[reset]   on none.vyr line 4:\n    [dark_gray]\u2502[reset]"
              "     (source code not available)\n")
        << width;
  }
}

// The renderer must reach the inner diagnostic by unwrapping, because the outer one's `Extra` is
// not itself a diagnostic.
TEST(Diagnostic, NestedLookupSeesThroughWrappingExtras) {
  // A wrapper extra between the diagnostic and the nested one.
  struct Wrapper final : vyr::DiagnosticExtraUnwrapper {
    vyr::ExtraPtr inner;
    vyr::ExtraPtr UnwrapDiagnosticExtra() const override { return inner; }
  };
  auto wrapper = std::make_shared<Wrapper>();
  // It has no subject, so the nested part ends after its detail, with no "on" line.
  wrapper->inner = std::make_shared<vyr::Diagnostic>(vyr::DiagWarning, "In", "Inner detail.");
  vyr::Diagnostic outer(vyr::DiagError, "Out", "");
  outer.Extra = wrapper;
  const std::string box = StreamsOver(STDERR_FILENO).Diagnostic(outer, 78, {});
  EXPECT_NE(box.find("[dark_gray]\u2502[reset] Inner detail.\n"), std::string::npos) << box;
}

}  // namespace
}  // namespace ovpolicy::meta::streams
