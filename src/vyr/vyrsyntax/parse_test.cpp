#include "vyr/vyrsyntax/parse.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/peeker.h"
#include "vyr/vyrsyntax/scanner.h"
#include "vyr/vyrsyntax/tree_parser.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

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
      {"operator chain", "a" + Repeat(" + a", n)},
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
    Walk(*r.Expr, w);
    EXPECT_EQ(w.depth_, 0) << c.name;
    EXPECT_LE(w.max_, 2 * kMaxNestingDepth + 8) << c.name;
  }
}

TEST(ParseNestingTest, DeepBlocksAndDirectives) {
  const int n = 100000;
  auto cfg = ParseConfig(Repeat("a {\n", n), "deep.vyr", vyr::kInitialPos);
  EXPECT_EQ(CountSummary(cfg.Diags, "Nesting too deep"), 1);
  auto tmpl = ParseTemplate(Repeat("%{ if a }", n) + Repeat("%{ endif }", n), "deep.vyr",
                            vyr::kInitialPos);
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

TEST(ParseNestingTest, NestingAtTheLimitIsAccepted) {
  const int n = kMaxNestingDepth - 1;
  auto r = ParseExpression(Repeat("(", n) + "x" + Repeat(")", n), "ok.vyr", vyr::kInitialPos);
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  auto sum = ParseExpression("a" + Repeat(" + a", kMaxNestingDepth - 1), "ok.vyr", vyr::kInitialPos);
  EXPECT_TRUE(sum.Diags.empty()) << sum.Diags.Error();
}

// The placeholder of a failed parse keeps its diagnostics to itself.
TEST(ExprSyntaxErrorTest, HandsOutCopies) {
  auto r = ParseExpression("a..b", "t.vyr", vyr::kInitialPos);
  const auto* rel = dynamic_cast<const RelativeTraversalExpr*>(r.Expr.get());
  ASSERT_NE(rel, nullptr);
  const auto* err = dynamic_cast<const ExprSyntaxError*>(rel->Source.get());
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
  EXPECT_EQ(d.items().back()->Summary, "exit 7");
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
  auto block = r.NativeBody->Blocks.Items.at(0)->AsVYRBlock();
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
  Peeker peeker(std::move(lexed.Tokens), false);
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
