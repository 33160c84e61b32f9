#include "vyr/vyrsyntax/parse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/traversal_view.h"
#include "vyr/vyrsyntax/tree_parser.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::testing::RunOnStack;

int CountSummary(const vyr::Diagnostics& diags, const std::string& summary) {
  int n = 0;
  for (const auto& d : diags) n += d->Summary == summary ? 1 : 0;
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Visits every node of a tree and counts the height, to check the bound on parsed trees.
class HeightWalker final : public Walker {
 public:
  vyr::Diagnostics Enter(const Node&) override {
    max_ = std::max(max_, ++depth_);
    return {};
  }
  vyr::Diagnostics Exit(const Node&) override {
    --depth_;
    return {};
  }
  int max_ = 0;
  int depth_ = 0;
};

struct DeepCase {
  const char* name;
  std::string src;
};

// Input nested far beyond the limit gets one "Nesting too deep" error and a bounded tree,
// never a stack overflow.
TEST(ParseNestingTest, DeepExpressionsGiveADiagnostic) {
  const int n = 100000;
  const DeepCase cases[] = {
      {"parentheses", Repeat("(", n) + "x"},
      {"brackets", Repeat("[", n) + "x"},
      {"mixed", Repeat("([", n) + "x" + Repeat("])", n)},
      {"balanced parentheses", Repeat("(", n) + "x" + Repeat(")", n)},
      {"objects", Repeat("{a=", n) + "x"},
      {"unary", Repeat("!", n) + "x"},
      {"conditionals", Repeat("a?", n) + "x"},
      {"templates", Repeat("\"${", n) + "x"},
      {"for", Repeat("[for x in ", n) + "x"},
      {"calls", Repeat("f(", n) + "x"},
      {"index", "a" + Repeat("[", n) + "x"},
      {"index chain", "a" + Repeat("[b]", n)},
      {"full splat chain", "a" + Repeat("[*]", n)},
      {"attribute splat chain", "a" + Repeat(".*[0]", n)},
  };
  for (const auto& c : cases) {
    auto r = ParseExpression(c.src, "deep.vyr", vyr::kInitialPos);
    ASSERT_NE(r.Expr, nullptr) << c.name;
    EXPECT_EQ(CountSummary(r.Diags, "Nesting too deep"), 1) << c.name;
    EXPECT_LE(r.Expr->NestingDepth(), 2u * kMaxNestingDepth + 4) << c.name;
    HeightWalker w;
    EXPECT_TRUE(Walk(*r.Expr, w).empty()) << c.name;
    EXPECT_EQ(w.depth_, 0) << c.name;
    EXPECT_LE(w.max_, 2 * kMaxNestingDepth + 8) << c.name;
  }
}

TEST(ParseNestingTest, DeepBlocksAndDirectives) {
  const int n = 100000;
  auto cfg = ParseConfig(Repeat("a {\n", n), "deep.vyr", vyr::kInitialPos);
  EXPECT_EQ(CountSummary(cfg.Diags, "Nesting too deep"), 1);
  auto tmpl =
      ParseTemplate(Repeat("%{ if a }", n) + Repeat("%{ endif }", n), "deep.vyr", vyr::kInitialPos);
  EXPECT_EQ(CountSummary(tmpl.Diags, "Nesting too deep"), 1);
  EXPECT_LE(tmpl.Expr->NestingDepth(), 2u * kMaxNestingDepth + 4);
}

// A thread with a small stack (as worker pools use) reaches the stack test before the level
// limit and still gets the diagnostic, not a crash.
TEST(ParseNestingTest, SmallThreadStack) {
  struct Job {
    std::string src;
    int tooDeep = 0;
  } job{Repeat("[for x in ", 100000) + "x"};
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    auto r = ParseExpression(j->src, "deep.vyr", vyr::kInitialPos);
    j->tooDeep = CountSummary(r.Diags, "Nesting too deep");
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.tooDeep, 1);
}

// On a large stack the level limit decides, also in sanitizer builds, whose frames are larger.
TEST(ParseNestingTest, NestingAtTheLimitIsAccepted) {
  ASSERT_TRUE(RunOnStack(64u << 20, [] {
    const int n = kMaxNestingDepth - 1;
    auto r = ParseExpression(Repeat("(", n) + "x" + Repeat(")", n), "ok.vyr", vyr::kInitialPos);
    EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
    auto sum =
        ParseExpression("a" + Repeat(" + a", kMaxNestingDepth - 1), "ok.vyr", vyr::kInitialPos);
    EXPECT_TRUE(sum.Diags.empty()) << sum.Diags.Error();
  }));
}

// Binary operators are folded in a loop: a flat chain of any length is one nesting level, and
// every pass over its tree (parse, walk, variables, evaluation, printing and release) follows
// the left operands in a loop, so 100,000 operands need no more than a small thread stack.
struct ChainCase {
  const char* name;
  std::string src;
  const vyr::EvalContext* ctx;
  value::TypedValue want;
  int height;  // of the walk: the left spine and the deepest right operand below it
};

// The variable names of a chain whose tokens are separated by spaces, in source order.
std::vector<std::string> NamesOf(const std::string& src) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < src.size()) {
    std::size_t end = src.find(' ', at);
    if (end == std::string::npos) end = src.size();
    std::string tok = src.substr(at, end - at);
    if (std::isalpha(static_cast<unsigned char>(tok[0])) && tok != "true" && tok != "null") {
      names.push_back(std::move(tok));
    }
    at = end + 1;
  }
  return names;
}

// How often `what` occurs in `text`.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ParseChainTest, LongFlatChainsOnASmallStack) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const int n = 100000;  // operands of the plain chains; the others have n + 1
  using Vars = vyr::EvalContext::VariableMap;
  auto numbers =
      vyr::EvalContext::New(Vars{{"a", value::NumberIntVal(n)}, {"x", value::NumberIntVal(4)}});
  auto one = vyr::EvalContext::New(Vars{{"x", value::NumberIntVal(1)}});
  auto bools = vyr::EvalContext::New(Vars{{"x", value::False()}, {"y", value::True()}});
  const std::vector<ChainCase> cases = {
      {"sum", "1" + Repeat(" + 1", n - 1), numbers.get(), value::NumberIntVal(n), n},
      {"difference", "a" + Repeat(" - 1", n - 1), numbers.get(), value::NumberIntVal(1), n},
      // + and - over * / % operands, 5 operands adding 4 * 2 - 4 / 2 % 3 = 6 each time.
      {"arithmetic", "0" + Repeat(" + x * 2 - x / 2 % 3", n / 5), numbers.get(),
       value::NumberIntVal(6 * (n / 5)), 2 * (n / 5) + 2},
      // == and != over the four comparisons, 8 operands keeping true each time.
      {"comparisons", "true" + Repeat(" == x < 2 != x > 2 == x >= 1 != x <= 0", n / 8), one.get(),
       value::True(), 4 * (n / 8) + 2},
      // || over &&: false || (true && false) || ...
      {"logical", "x" + Repeat(" || y && x", n / 2), bools.get(), value::False(), n / 2 + 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(RunOnStack(512u << 10, [&] {
      SCOPED_TRACE(c.name);  // traces belong to the thread that sets them
      auto parsed = ParseExpression(c.src, "chain.vyr", vyr::kInitialPos);
      ASSERT_TRUE(parsed.Diags.empty()) << parsed.Diags.Error();
      HeightWalker w;
      EXPECT_TRUE(Walk(*parsed.Expr, w).empty());
      EXPECT_EQ(w.depth_, 0);
      EXPECT_EQ(w.max_, c.height);
      std::vector<std::string> names;
      for (const auto& t : parsed.Expr->Variables()) names.push_back(t.RootName());
      EXPECT_EQ(names, NamesOf(c.src));
      vyr::ValueResult v = parsed.Expr->Value(c.ctx);
      EXPECT_TRUE(v.Diags.empty()) << v.Diags.Error();
      EXPECT_TRUE(v.Value.RawEquals(c.want));
      const std::string tree = DumpExpression(*parsed.Expr);
      EXPECT_EQ(Occurrences(tree, "Bin("), Occurrences(c.src, " ") / 2);  // " op " each
      EXPECT_EQ(parsed.Expr->StartRange().End.Byte, static_cast<std::int64_t>(c.src.find(' ')));
      parsed.Expr.reset();  // freed here, on the small stack
    }));
  }
  // The printed tree of a plain chain, exactly.
  auto sum = ParseExpression("1" + Repeat(" + 1", n - 1), "chain.vyr", vyr::kInitialPos);
  EXPECT_EQ(DumpExpression(*sum.Expr),
            Repeat("Bin(+, ", n - 1) + "Lit(number 1)" + Repeat(", Lit(number 1))", n - 1));
}

// A failing operation in a long chain gives its diagnostic once, and every operation above it
// the unknown result without further errors, as for a short chain.
TEST(ParseChainTest, FailuresInLongChains) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  const int n = 100000;
  struct Failing {
    const char* name;
    std::string src;
    const char* summary;
    std::int64_t subjectStart, subjectEnd;
  };
  const std::string ones = Repeat(" + 1", n - 2);
  const Failing cases[] = {
      {"null first", "null + 1" + ones, "Operation failed", 0, 8},
      {"string last", "1" + ones + " + \"a\"", "Invalid operand",
       static_cast<std::int64_t>(ones.size() + 4), static_cast<std::int64_t>(ones.size() + 7)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(RunOnStack(512u << 10, [&] {
      SCOPED_TRACE(c.name);  // traces belong to the thread that sets them
      auto r = ParseExpression(c.src, "chain.vyr", vyr::kInitialPos);
      ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
      vyr::ValueResult v = r.Expr->Value(nullptr);
      ASSERT_EQ(v.Diags.size(), 1u) << v.Diags.Error();
      EXPECT_EQ(v.Diags[0]->Summary, c.summary);
      ASSERT_TRUE(v.Diags[0]->Subject.has_value());
      EXPECT_EQ(v.Diags[0]->Subject->Start.Byte, c.subjectStart);
      EXPECT_EQ(v.Diags[0]->Subject->End.Byte, c.subjectEnd);
      EXPECT_FALSE(v.Value.IsKnown());
      EXPECT_EQ(v.Value.Type(), value::ValueType::Number());
    }));
  }
}

// Brackets, parentheses and unary operators nest: they keep the limit, also as the right
// operand of a chain, where a left operand stands at the chain's own level.
TEST(ParseChainTest, RealNestingKeepsTheLimit) {
  const int limit = kMaxNestingDepth;
  const std::vector<std::pair<std::string, int>> cases = {
      {Repeat("(", limit + 1) + "1" + Repeat(")", limit + 1), 1},
      {Repeat("(", limit) + "1" + Repeat(")", limit), 0},
      {Repeat("!", limit) + "x", 1},
      {Repeat("-", limit) + "1", 1},
      {Repeat("-", limit - 1) + "1", 0},
      {"a + " + Repeat("!", limit - 1) + "x", 1},
      {Repeat("!", limit - 1) + "x + a + a", 0},
      {"1" + Repeat(" + (1", limit - 1) + Repeat(")", limit - 1), 1},
  };
  for (const auto& entry : cases) {
    const auto& src = entry.first;  // plain names: lambdas cannot capture structured bindings
    const auto tooDeep = entry.second;
    // A stack so large that the level limit decides, not the stack guard (sanitizer builds use
    // large frames).
    ASSERT_TRUE(RunOnStack(64u << 20, [&] {
      SCOPED_TRACE(src.substr(0, 12) + "..." + src.substr(src.size() - 12));
      auto r = ParseExpression(src, "deep.vyr", vyr::kInitialPos);
      EXPECT_EQ(CountSummary(r.Diags, "Nesting too deep"), tooDeep);
      EXPECT_EQ(r.Diags.size(), static_cast<std::size_t>(tooDeep)) << r.Diags.Error();
    }));
  }
}

// The placeholder of a failed parse keeps its diagnostics to itself.
TEST(ExprSyntaxErrorTest, HandsOutCopies) {
  auto r = ParseExpression("a..b", "t.vyr", vyr::kInitialPos);
  const auto* rel = dynamic_cast<const RelativeTraversalExpr*>(r.Expr.get());
  ASSERT_NE(rel, nullptr);
  const auto* err = dynamic_cast<const ExprSyntaxError*>(rel->Source.Get());
  ASSERT_NE(err, nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  vyr::Diagnostics copy = err->CopyParseDiags();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_NE(copy[0].get(), r.Diags[0].get());
  EXPECT_NE(copy[0].get(), err->ParseDiags[0].get());
  copy[0]->Summary = "changed";
  r.Diags[0]->Summary = "changed too";
  EXPECT_EQ(err->CopyParseDiags()[0]->Summary, "Invalid attribute name");
}

// A walker whose Enter reports an error for every node still sees every node, in pairs.
class ErrorWalker final : public Walker {
 public:
  vyr::Diagnostics Enter(const Node&) override {
    ++enters;
    return {vyr::MakeDiagnostic(vyr::DiagError, "enter " + std::to_string(enters), "")};
  }
  vyr::Diagnostics Exit(const Node&) override {
    ++exits;
    return {vyr::MakeDiagnostic(vyr::DiagWarning, "exit " + std::to_string(exits), "")};
  }
  int enters = 0;
  int exits = 0;
};

TEST(WalkTest, EveryNodeInMatchedPairs) {
  // Bin(+, Call(f, [a]), For[x in xs : x]) plus the for expression's value scope.
  auto r = ParseExpression("f(a) + [for x in xs: x]", "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty());
  ErrorWalker w;
  vyr::Diagnostics d = Walk(*r.Expr, w);
  EXPECT_EQ(w.enters, 7);  // Bin, Call, a, For, xs, scope, x
  EXPECT_EQ(w.exits, 7);
  ASSERT_EQ(d.size(), 14u);
  EXPECT_EQ(d[0]->Summary, "enter 1");
  EXPECT_EQ(d[1]->Summary, "enter 2");
  EXPECT_EQ(d[2]->Summary, "enter 3");
  EXPECT_EQ(d[3]->Summary, "exit 1");
  EXPECT_EQ(d.Items().back()->Summary, "exit 7");
}

// The references an expression makes, in the order written, leaving out the names a `for`
// expression makes local to its key, value and condition, but not to its collection.
TEST(WalkTest, VariablesLeaveOutForLocals) {
  struct Case {
    const char* src;
    std::vector<std::string> want;  // root names, in order
  };
  const Case cases[] = {
      {"{ a = \"x\", b = true }", {}},
      {"a.b + c[0] + d", {"a", "c", "d"}},
      {"[for x in xs: x + y]", {"xs", "y"}},
      {"[for x in x: x]", {"x"}},
      {"{for k, v in m: k => v if z}", {"m", "z"}},
      {"{for k, v in m: k => w if v}", {"m", "w"}},
      {"[for a in b: [for c in a: c + d + a]]", {"b", "d"}},
      {"[for a in b: [for c in a: c]] + [c, a]", {"b", "c", "a"}},
      {"f(a, [for q in r: q], s)", {"a", "r", "s"}},
      {"\"${p} %{ for i in l }${i}${j}%{ endfor }\"", {"p", "l", "j"}},
  };
  for (const Case& c : cases) {
    auto r = ParseExpression(c.src, "t.vyr", vyr::kInitialPos);
    ASSERT_TRUE(r.Diags.empty()) << c.src << ": " << r.Diags.Error();
    std::vector<std::string> names;
    for (const auto& t : Variables(*r.Expr)) names.push_back(t.RootName());
    EXPECT_EQ(names, c.want) << c.src;
    std::vector<TraversalView> inTree;
    VariablesInTree(*r.Expr, inTree);
    std::vector<std::string> treeNames;
    for (const TraversalView t : inTree) {
      ASSERT_NE(t.Node(), nullptr) << c.src;
      treeNames.emplace_back(t.RootName());
    }
    EXPECT_EQ(treeNames, c.want) << c.src;
  }
}

TEST(ParseConfigTest, FileKeepsBytesAndNavigation) {
  const std::string src = "a = 1\nres \"x\" \"y\\\"z\" {\n  b {\n  }\n}\n";
  auto r = ParseConfig(src, "t.vyr", vyr::kInitialPos);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_EQ(r.File->Bytes, src);
  ASSERT_NE(r.File->Nav, nullptr);
  EXPECT_EQ(r.File->Nav->ContextString(src.find("b {")), "res \"x\" \"y\\\"z\"");
  EXPECT_EQ(r.File->Nav->ContextString(1), "");
  EXPECT_EQ(r.File->Nav->ContextString(static_cast<std::int64_t>(src.size()) - 1), "");
  auto block = r.NativeBody->Blocks.Items[0]->AsVYRBlock();
  EXPECT_EQ(block->Labels, (std::vector<std::string>{"x", "y\"z"}));
  EXPECT_EQ(block->DefRange.String(), "t.vyr:2,1-15");
}

// ParseConfig reads its tokens from a stream through a sliding window; it must give the tree
// and diagnostics of a parse over the whole token list, also for sources of many windows.
std::vector<std::string> Describe(const Body& body, const vyr::Diagnostics& diags) {
  auto ranges = [](const vyr::Range& r) { return r.String() + "@" + std::to_string(r.Start.Byte); };
  std::vector<std::string> out = DumpBody(body, ranges);
  for (const auto& d : diags) {
    out.push_back("diag " + d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? ranges(*d->Subject) : "-") + " | " +
                  (d->Context ? ranges(*d->Context) : "-"));
  }
  return out;
}

std::vector<std::string> WholeListParse(const std::string& src) {
  LexResult lexed = LexConfig(src, "w.vyr", vyr::kInitialPos);
  Peeker peeker(std::move(lexed.Tokens), lexed.Source, false);
  Parser parser(peeker);
  TreeParser tree(parser);
  vyr::Diagnostics diags = std::move(lexed.Diags);
  std::shared_ptr<Body> body = tree.ParseBody(TokenEOF, diags);
  return Describe(*body, diags);
}

TEST(ParseConfigTest, StreamedTokensMatchTheWholeList) {
  const std::string item =
      "# note\nblk \"l\" {\n  a = [for v in x.y[*].z : \"${v} %{ if v }y%{ endif }\" if v]  // c\n"
      "  b = <<-EOT\n    t ${q}\n    EOT\n  /* block\n comment */ c = {k = 1, (m) = n...}\n}\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"small", item},
      {"many windows", Repeat(item, 600)},
      {"lexical errors early and late", "x = 1 ; 2\n" + Repeat(item, 300) + "y = 'q' & `b`\n"},
      {"parse error mid-way", Repeat(item, 200) + "z = (1 +\n" + Repeat(item, 200)},
      {"unclosed block at the end", Repeat(item, 200) + "blk {\n  a = \"\xff\"\n"},
      {"comments across windows", Repeat("# one\n// two\n/* three */\n", 3000) + "a = 1 // last"},
  };
  for (const auto& [name, src] : cases) {
    auto r = ParseConfig(src, "w.vyr", vyr::kInitialPos);
    ASSERT_NE(r.NativeBody, nullptr) << name;
    EXPECT_EQ(Describe(*r.NativeBody, r.Diags), WholeListParse(src)) << name;
  }
  // The cases reach the paths they are meant to.
  EXPECT_EQ(CountSummary(ParseConfig(cases[2].second, "w.vyr", vyr::kInitialPos).Diags,
                         "Invalid character"),
            3);
  EXPECT_TRUE(ParseConfig(cases[3].second, "w.vyr", vyr::kInitialPos).Diags.HasErrors());
  EXPECT_EQ(CountSummary(ParseConfig(cases[4].second, "w.vyr", vyr::kInitialPos).Diags,
                         "Invalid character encoding"),
            1);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Positions are 32 bits wide: a source that would run past the last representable offset is
// refused with one clear error (and parses as empty) instead of wrapping around.
TEST(ParseLimits, SourceTooLongForPositions) {
  const std::string src = "a = 1\n";
  const auto n = static_cast<std::int64_t>(src.size());
  struct Case {
    std::int64_t startByte;
    bool tooLong;
  };
  for (const Case& c : {Case{0, false}, Case{vyr::kMaxSourceBytes - n, false},
                        Case{vyr::kMaxSourceBytes - n + 1, true}}) {
    SCOPED_TRACE(c.startByte);
    const vyr::Pos start(1, 1, c.startByte);
    ConfigResult file = ParseConfig(src, "big.vyr", start);
    LexResult lexed = LexConfig(src, "big.vyr", start);
    ExpressionResult expr =
        ParseExpression("1 + 2", "big.vyr", vyr::Pos(1, 1, c.startByte + n - 5));
    EXPECT_EQ(CountSummary(file.Diags, "Source too long"), c.tooLong ? 1 : 0);
    EXPECT_EQ(CountSummary(lexed.Diags, "Source too long"), c.tooLong ? 1 : 0);
    EXPECT_EQ(CountSummary(expr.Diags, "Source too long"), c.tooLong ? 1 : 0);
    EXPECT_EQ(lexed.Tokens.size(), c.tooLong ? 1u : 5u);  // a, =, 1, newline, EOF
    auto attrs = file.NativeBody->JustAttributes();
    EXPECT_EQ(attrs.Attributes.size(), c.tooLong ? 0u : 1u);
    if (!c.tooLong) {
      // The offsets are exact up to the last byte.
      EXPECT_EQ(lexed.Source.Range(lexed.Tokens.back()).End.Byte, c.startByte + n);
    }
  }
}

// The nodes of a parse live in one arena; an expression handed out keeps it alive after the
// file and every other node are gone (run under the address sanitizer, a freed arena shows).
TEST(ParseArena, HandedOutExpressionOutlivesItsFile) {
  ExprPtr kept;
  {
    ConfigResult file = ParseConfig("a = [for x in [1, 2, 3] : x * 10 if x > 1]\nb = 2\n",
                                    "arena.vyr", vyr::kInitialPos);
    ASSERT_TRUE(file.Diags.empty());
    auto attrs = file.NativeBody->JustAttributes();
    ASSERT_EQ(attrs.Attributes.count("a"), 1u);
    kept = std::dynamic_pointer_cast<const Expression>(attrs.Attributes.at("a")->Expr);
    ASSERT_NE(kept, nullptr);
  }
  vyr::ValueResult r = kept->Value(nullptr);
  ASSERT_TRUE(r.Diags.empty());
  EXPECT_EQ(r.Value.LengthInt(), 2);
  EXPECT_EQ(kept->Range().String(), "arena.vyr:1,5-43");
  // A diagnostic names the node it is about through a pointer that shares the arena.
  ExpressionResult bad = ParseExpression("1 + \"x\"", "bad.vyr", vyr::kInitialPos);
  vyr::ValueResult failed = bad.Expr->Value(nullptr);
  ASSERT_FALSE(failed.Diags.empty());
  std::shared_ptr<const vyr::Expression> named = failed.Diags[0]->Expression;
  bad = {};
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Range().String(), "bad.vyr:1,5-8");  // the operand that is no number
}

// A file that takes its source over gives the tree, diagnostics and bytes of one that copies
// it: short sources (held inside the string) and long ones, with and without errors.
TEST(ParseConfigTest, OwnedSourceParsesAsACopiedOne) {
  std::string longSource;
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    longSource.append("a").append(n).append(" = \"${x.y[").append(n).append("]}\"\n");
  }
  for (const std::string& src : {std::string("a = 1\n"), std::string("a = (\n"), longSource,
                                 longSource + "b {\n  c = [1,\n}\n"}) {
    auto copied = ParseConfig(src, "o.vyr", vyr::kInitialPos);
    auto owned = ParseConfigOwned(std::string(src), "o.vyr", vyr::kInitialPos);
    EXPECT_EQ(owned.File->Bytes, src);
    EXPECT_EQ(Describe(*owned.NativeBody, owned.Diags), Describe(*copied.NativeBody, copied.Diags));
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// A body longer than the first two blocks of gathered attributes, out of name order (names
// that differ early and names that share their first sixteen bytes), with a nested body of its
// own that starts inside the first block and runs past its end: each table lists every name
// once, in byte order, keeping the first attribute of a name, and every later one is
// "Attribute redefined" at its own name, pointing at the first, in source order.
TEST(ParseBodyTest, LongBodiesKeepTheFirstOfEachName) {
  constexpr int kDistinct = GatheredAttributes::kFirstBlock + GatheredAttributes::kBlock;
  constexpr int kNestedAt = GatheredAttributes::kFirstBlock - 100;
  std::string src;
  int line = 0;
  std::map<std::string, int> outerFirst;
  std::map<std::string, int> innerFirst;
  std::vector<std::pair<int, int>> repeats;  // the line of each repeat and of its first
  auto add = [&](std::map<std::string, int>& first, const char* prefix, int n,
                 const std::string& indent) {
    std::string name(prefix);
    name += std::to_string(n);
    src += indent + name + " = " + std::to_string(++line) + "\n";
    auto [it, fresh] = first.emplace(name, line);
    if (!fresh) repeats.emplace_back(line, it->second);
  };
  for (int i = 0; i < kDistinct + 500; ++i) {
    if (i == kNestedAt) {
      src += "blk {\n";
      ++line;
      for (int j = 0; j < 300; ++j) add(innerFirst, "b", j * 31 % 250, "  ");
      src += "}\n";
      ++line;
    }
    add(outerFirst, i % 2 == 0 ? "a" : "shared_prefix_of_sixteen_", i * 7919 % kDistinct, "");
  }
  ConfigResult r = ParseConfig(src, "t.vyr", vyr::kInitialPos);
  ASSERT_NE(r.NativeBody, nullptr);

  auto checkTable = [](const Attributes& attrs, const std::map<std::string, int>& first) {
    ASSERT_EQ(attrs.Items.size(), first.size());
    auto want = first.begin();
    for (const auto& [name, attr] : attrs.Items) {
      EXPECT_EQ(name, want->first);
      EXPECT_EQ(attr->NameRange().Start.Line, want->second) << name;
      ++want;
    }
  };
  checkTable(r.NativeBody->Attributes, outerFirst);
  ASSERT_EQ(r.NativeBody->Blocks.Items.size(), 1u);
  checkTable(r.NativeBody->Blocks.Items[0]->Body->Attributes, innerFirst);

  ASSERT_EQ(repeats.size(), 550u);
  ASSERT_EQ(r.Diags.size(), repeats.size());
  for (std::size_t i = 0; i < repeats.size(); ++i) {
    const auto& d = r.Diags[i];
    EXPECT_EQ(d->Summary, "Attribute redefined");
    ASSERT_TRUE(d->Subject.has_value());
    EXPECT_EQ(d->Subject->Start.Line, repeats[i].first);
    EXPECT_NE(d->Detail.find("t.vyr:" + std::to_string(repeats[i].second) + ","), std::string::npos)
        << d->Detail;
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
