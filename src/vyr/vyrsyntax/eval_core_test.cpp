// Tests of reference, index, operator, conditional and splat evaluation that case files cannot
// express: node identity on diagnostics, placeholder bindings, copied parse errors and
// concurrent evaluation of one tree.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/eval.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// A parse diagnostic is recorded as a failure but does not stop the test, so the returned tree is
// still used afterwards.
std::shared_ptr<const Expression> Parse(const std::string& src) {
  ExpressionResult r = ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Expr;
}

// Builds an object value from name and value pairs. Only attributes that form a valid object may
// be passed, since the result is unwrapped without a check.
value::TypedValue Obj(std::vector<std::pair<std::string, value::TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}

// The context defines no variables, so both `a` and `b` fail and one evaluation gives two
// diagnostics, the collection's before the key's. Nodes are compared by address, because equal
// text would not prove that the right node was named.
TEST(EvalCoreTest, IndexDiagnosticsNameTheirOwnNodes) {
  auto expr = Parse("a[b]");
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{});
  vyr::ValueResult r = expr->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 2u);
  const auto& idx = dynamic_cast<const IndexExpr&>(*expr);
  EXPECT_EQ(r.Diags[0]->Summary, "Unknown variable");
  EXPECT_EQ(r.Diags[0]->Expression.get(), idx.Collection.Get());
  EXPECT_EQ(r.Diags[1]->Expression.get(), idx.Key.Get());
  EXPECT_EQ(r.Diags[0]->EvalContext.get(), ctx.get());
  EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal()));

  // An error of the index operation itself names the index node and points at the brackets.
  auto missing = Parse("[1][n]");
  // Index 5 lies outside the tuple of one element, while `n` itself evaluates without error. The
  // single diagnostic therefore comes from the index operation.
  auto withN = vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"n", value::NumberIntVal(5)}});
  vyr::ValueResult m = missing->Value(withN.get());
  ASSERT_EQ(m.Diags.size(), 1u);
  EXPECT_EQ(m.Diags[0]->Expression.get(), missing.get());
  const auto& mi = dynamic_cast<const IndexExpr&>(*missing);
  ASSERT_TRUE(m.Diags[0]->Subject.has_value());
  EXPECT_EQ(m.Diags[0]->Subject->Start.Byte, mi.BracketRange().Start.Byte);
  EXPECT_EQ(m.Diags[0]->Subject->End.Byte, mi.BracketRange().End.Byte);
}

// The string cannot become a number, so the error belongs to the right operand alone and the
// result is still an unknown number. With `null + 1` the operation itself fails, so the error
// names the whole binary node and carries no context range.
TEST(EvalCoreTest, OperandErrorsNameTheOperand) {
  auto expr = Parse("1 + \"a\"");
  vyr::ValueResult r = expr->Value(nullptr);
  ASSERT_EQ(r.Diags.size(), 1u);
  const auto& bin = dynamic_cast<const BinaryOpExpr&>(*expr);
  EXPECT_EQ(r.Diags[0]->Expression.get(), bin.RHS.Get());
  EXPECT_EQ(r.Diags[0]->EvalContext, nullptr);
  EXPECT_TRUE(r.Value.RawEquals(value::UnknownVal(value::ValueType::Number())));

  auto failed = Parse("null + 1");
  vyr::ValueResult f = failed->Value(nullptr);
  ASSERT_EQ(f.Diags.size(), 1u);
  EXPECT_EQ(f.Diags[0]->Summary, "Operation failed");
  EXPECT_EQ(f.Diags[0]->Expression.get(), failed.get());
  EXPECT_FALSE(f.Diags[0]->Context.has_value());
}

// Source that fails to parse still yields an expression, and evaluating it reports a diagnostic.
// Each evaluation must hand out its own copy, as callers may alter what they receive.
TEST(EvalCoreTest, ParseErrorPlaceholderHandsOutCopies) {
  ExpressionResult parsed = ParseExpression("a.", "t.vyr", vyr::Pos{1, 1, 0});
  ASSERT_FALSE(parsed.Diags.empty());
  vyr::ValueResult first = parsed.Expr->Value(nullptr);
  ASSERT_EQ(first.Diags.size(), 1u);
  const std::string summary = first.Diags[0]->Summary;
  // If the tree shared its stored diagnostic, these two changes would show up in the second
  // evaluation below.
  first.Diags[0]->Summary = "changed by a caller";
  first.Diags[0]->Expression = parsed.Expr;

  vyr::ValueResult second = parsed.Expr->Value(nullptr);
  ASSERT_EQ(second.Diags.size(), 1u);
  EXPECT_NE(second.Diags[0].get(), first.Diags[0].get());
  EXPECT_EQ(second.Diags[0]->Summary, summary);
  EXPECT_EQ(second.Diags[0]->Expression, nullptr);
}

TEST(EvalCoreTest, PlaceholderOutsideSplatIsUnknown) {
  auto expr = Parse("l[*].a");
  // This refers into the tree held by `expr`, which has to outlive every use of `splat`.
  const auto& splat = dynamic_cast<const SplatExpr&>(*expr);
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"l", value::ListVal({Obj({{"a", value::StringVal("x")}})}).value()}});
  vyr::ValueResult r = expr->Value(ctx.get());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_EQ(r.Value.DebugString(), value::ListVal({value::StringVal("x")}).value().DebugString());
  // Nothing stays stored for the context once the splat is done.
  vyr::ValueResult after = splat.Item->Value(ctx.get());
  EXPECT_TRUE(after.Value.RawEquals(value::DynamicVal()));
  EXPECT_TRUE(after.Diags.empty());
  EXPECT_TRUE(splat.Item->Value(nullptr).Value.RawEquals(value::DynamicVal()));
}

// Builds a chain of contexts: `parent`, then `a` binding the outer symbol to "a", a plain child,
// `deeper` binding the inner symbol to "b", and `shadow` binding the outer symbol again to "c".
// `sibling` hangs directly below `parent`, beside `a`.
TEST(EvalCoreTest, PlaceholderReadsTheNearestBindingOfItsContextChain) {
  auto expr = Parse("l[*][*]");
  const auto& outer = dynamic_cast<const SplatExpr&>(*expr);
  // In `l[*][*]` the second splat is the `Each` of the first, so the tree holds two distinct
  // placeholder symbols that must not be mixed up.
  const auto* inner = dynamic_cast<const SplatExpr*>(outer.Each.Get());
  ASSERT_NE(inner, nullptr);
  auto value = [](const AnonSymbolExpr& sym, const std::shared_ptr<vyr::EvalContext>& ctx) {
    vyr::ValueResult r = sym.Value(ctx.get());
    EXPECT_TRUE(r.Diags.empty());
    return r.Value;
  };
  auto parent = vyr::EvalContext::New();
  auto a = vyr::EvalContext::NewPlaceholderChild(parent.get(), *outer.Item, value::StringVal("a"));
  auto sibling = parent->NewChild();
  // The plain child is held only by a temporary here, so the chain itself has to keep it alive for
  // the lookups below.
  auto deeper = vyr::EvalContext::NewPlaceholderChild(a->NewChild().get(), *inner->Item,
                                                      value::StringVal("b"));
  auto shadow =
      vyr::EvalContext::NewPlaceholderChild(deeper.get(), *outer.Item, value::StringVal("c"));
  EXPECT_TRUE(value(*outer.Item, a).RawEquals(value::StringVal("a")));
  // `a` binds only the outer symbol, and an unbound symbol reads as the dynamic unknown without a
  // diagnostic.
  EXPECT_TRUE(value(*inner->Item, a).RawEquals(value::DynamicVal()));
  // The search passes `deeper` and the plain child before it finds the binding in `a`.
  EXPECT_TRUE(value(*outer.Item, deeper).RawEquals(value::StringVal("a")));
  EXPECT_TRUE(value(*inner->Item, deeper).RawEquals(value::StringVal("b")));
  // The nearer "c" hides the "a" further up, while the inner symbol is still found in `deeper`.
  EXPECT_TRUE(value(*outer.Item, shadow).RawEquals(value::StringVal("c")));
  EXPECT_TRUE(value(*inner->Item, shadow).RawEquals(value::StringVal("b")));
  EXPECT_TRUE(value(*outer.Item, parent).RawEquals(value::DynamicVal()));
  // Bindings are visible only downwards, so neither the parent nor a sibling of `a` sees its
  // value.
  EXPECT_TRUE(value(*outer.Item, sibling).RawEquals(value::DynamicVal()));
}

TEST(EvalCoreTest, SplatWithoutContextBindsItsElements) {
  // The outer splat binds [1, 2] and then [3], and the inner one binds the numbers of each. The
  // result has the same nesting as the input, which shows that neither level lost its binding
  // without a context.
  vyr::ValueResult r = Parse("[[1, 2], [3]][*][*]")->Value(nullptr);
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  auto want =
      value::TupleVal({value::TupleVal({value::NumberIntVal(1), value::NumberIntVal(2)}).value(),
                       value::TupleVal({value::NumberIntVal(3)}).value()})
          .value();
  EXPECT_TRUE(r.Value.RawEquals(want)) << r.Value.DebugString();
}

TEST(EvalCoreTest, SplatProbeRunsInAChildContext) {
  // The probe of an empty list evaluates `Each` on an unknown element in a child context; its
  // error names that child, whose parent is the splat's context.
  auto expr = Parse("l[*].name");
  // The element type is string, which has no attribute `name`. The probe therefore reports one
  // error even though the list has no elements.
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{{"l", value::ListValEmpty(value::ValueType::String())}});
  vyr::ValueResult r = expr->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 1u);
  ASSERT_NE(r.Diags[0]->EvalContext, nullptr);
  EXPECT_NE(r.Diags[0]->EvalContext.get(), ctx.get());
  EXPECT_EQ(r.Diags[0]->EvalContext->Parent().get(), ctx.get());
}

// Elements are bound in one scope per evaluation, rebound for each element; a diagnostic keeps a
// context that binds the element it was about, below the context of the evaluation.
TEST(EvalCoreTest, ElementDiagnosticsKeepTheirElements) {
  // Both elements are strings that are not numbers, so every source below fails once per element
  // and gives two diagnostics, in element order.
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"xs", value::ListVal({value::StringVal("a"), value::StringVal("b")}).value()}});
  for (const char* src : {"[for x in xs : x + 1]", "{for i, x in xs : x => x * 2}",
                          "\"%{ for x in xs }${-x}%{ endfor }\"", "[for x in xs : x if x > 0]"}) {
    SCOPED_TRACE(src);
    vyr::ValueResult r = Parse(src)->Value(ctx.get());
    ASSERT_EQ(r.Diags.size(), 2u) << r.Diags.Error();
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& kept = r.Diags[i]->EvalContext;
      ASSERT_NE(kept, nullptr);
      // The kept context must sit exactly one level below `ctx`.
      EXPECT_EQ(kept->Parent(), ctx);
      ASSERT_NE(kept->LookupVariable("x"), nullptr);
      // Had the diagnostics shared the scope that is rebound for each element, both would read "b"
      // here.
      EXPECT_TRUE(kept->LookupVariable("x")->RawEquals(value::StringVal(i == 0 ? "a" : "b")));
    }
  }
  auto splat = Parse("xs[*].name");
  // A splat binds a placeholder symbol instead of a named variable, so the same check goes through
  // LookupPlaceholder with the splat's own symbol.
  const auto& item = *dynamic_cast<const SplatExpr&>(*splat).Item;
  vyr::ValueResult r = splat->Value(ctx.get());
  ASSERT_EQ(r.Diags.size(), 2u) << r.Diags.Error();
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& kept = r.Diags[i]->EvalContext;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Parent(), ctx);
    ASSERT_NE(kept->LookupPlaceholder(item), nullptr);
    EXPECT_TRUE(kept->LookupPlaceholder(item)->RawEquals(value::StringVal(i == 0 ? "a" : "b")));
  }
}

// One parsed tree evaluated from 8 threads, each with its own child context, gives the same
// value and diagnostics as a single evaluation.
TEST(EvalCoreTest, ConcurrentEvaluationOfOneTree) {
  // Mixes splats, a set, a conditional, a marked number, an unknown list and failing parts, so
  // that many kinds of node run at once on the shared tree.
  auto expr = Parse(
      "[l[*].a, l[*].xs[*], s[*], n > 2 ? l[*].a : [\"z\"], -n, !flag || n == 3, l[0].a, "
      "u[*].a, missing, l[*].b]");
  value::TypedValue item1 =
      Obj({{"a", value::StringVal("x")}, {"xs", value::ListVal({value::NumberIntVal(1)}).value()}});
  value::TypedValue item2 =
      Obj({{"a", value::StringVal("y")}, {"xs", value::ListVal({value::NumberIntVal(2)}).value()}});
  value::TypedValue list = value::ListVal({item1, item2}).value();
  auto parent = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"l", list},
      {"s", value::SetVal({value::StringVal("b"), value::StringVal("a")}).value()},
      {"n", value::NumberIntVal(3).Mark(value::SensitiveMark())},
      {"flag", value::True()},
      {"u", value::UnknownVal(list.Type())},
  });

  // Joins the value and the diagnostics into one string, so a change in the order or text of the
  // diagnostics also counts as a mismatch.
  auto render = [](const vyr::ValueResult& r) {
    std::string out = r.Value.DebugString();
    for (const auto& d : r.Diags) out.append("\n").append(d->Error());
    return out;
  };
  // The baseline runs in a fresh child of `parent`, just as the threads do, so both sides see the
  // same variables.
  const vyr::ValueResult baseline = expr->Value(parent->NewChild().get());
  const std::string want = render(baseline);
  ASSERT_GE(baseline.Diags.size(), 2u);  // `missing` and the `b` attribute errors

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // Each thread writes only its own slot, so no lock is needed. The slots are read after all
  // threads have been joined.
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // A new child for each round keeps per-evaluation bindings apart, while `parent` and the
        // tree are shared by all 8 × 200 = 1600 evaluations.
        auto ctx = parent->NewChild();
        vyr::ValueResult r = expr->Value(ctx.get());
        if (!r.Value.RawEquals(baseline.Value) || render(r) != want) {
          // The first mismatch is kept as the message and ends this thread's rounds.
          mismatches[t] = render(r);
          return;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], "") << "thread " << t;
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax

namespace ovpolicy::vyr::vyrsyntax {
namespace {

// Returns an empty string when `n` is zero or negative.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The deepest trees the parser accepts, for each shape, evaluate without exhausting the stack
// of a thread with the default stack size.
TEST(EvalCoreTest, DeepestParsedTreesEvaluate) {
  using Shape = std::function<std::string(int)>;
  // Each function turns a size into source nested that many times. Size 2 of "right sums" is `1 +
  // (1 + (1))`, and size 2 of "cond-true" is `true ? true ? 1 : 2 : 2`.
  const std::vector<std::pair<std::string, Shape>> shapes = {
      {"parens", [](int n) { return Repeat("(", n) + "1" + Repeat(")", n); }},
      {"negate", [](int n) { return Repeat("-", n) + "1"; }},
      {"not", [](int n) { return Repeat("!", n) + "true"; }},
      {"right sums", [](int n) { return Repeat("1 + (", n) + "1" + Repeat(")", n); }},
      {"cond-true", [](int n) { return Repeat("true ? ", n) + "1" + Repeat(" : 2", n); }},
      {"cond-false", [](int n) { return Repeat("false ? 1 : ", n) + "2"; }},
      {"splat", [](int n) { return "l" + Repeat("[*]", n); }},
      {"index", [](int n) { return Repeat("o[", n) + "\"k\"" + Repeat("]", n); }},
  };
  // The attribute `k` of `o` holds its own name, so in `o[o["k"]]` each lookup yields the key for
  // the next one and any depth evaluates without error.
  auto ctx = vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"l", value::ListVal({value::NumberIntVal(1)}).value()},
      {"o", value::ObjectVal({{"k", value::StringVal("k")}}).value()}});
  auto accepted = [](const std::string& src) {
    return !ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0}).Diags.HasErrors();
  };
  for (const auto& [name, shape] : shapes) {
    // The largest size the parser accepts (it rejects deeper input with an error).
    int lo = 1, hi = 4 * kMaxNestingDepth;
    ASSERT_TRUE(accepted(shape(lo))) << name;
    // Binary search in which `lo` is always an accepted size and sizes above `hi` count as
    // rejected. It relies on the parser accepting every size below the largest accepted one.
    while (lo < hi) {
      // Rounds up so that `mid` is above `lo`. With `lo` 5 and `hi` 6 it gives 6; rounding down
      // would give 5 again and the loop would never end.
      int mid = lo + (hi - lo + 1) / 2;
      if (accepted(shape(mid))) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    // Guards against a shape that the parser rejects early, which would leave the stack checks
    // below with only a shallow tree.
    EXPECT_GE(lo, kMaxNestingDepth / 4) << name;
    ExpressionResult r = ParseExpression(shape(lo), "t.vyr", vyr::Pos{1, 1, 0});
    vyr::ValueResult v;
    // A new thread is used so that the default thread stack is tested rather than that of the main
    // thread. `v` is read only after the join.
    std::thread th([&] { v = r.Expr->Value(ctx.get()); });
    th.join();
    EXPECT_FALSE(v.Value.IsNoValue()) << name;
    EXPECT_FALSE(v.Diags.HasErrors()) << name << ": " << v.Diags.Error();

    // On a small stack the same tree stops with "Nesting too deep" errors where it was cut (a
    // node's later children may be cut at the same depth), and nothing else.
    struct Arg {
      // Carries the input and the result through the single void pointer of a pthread start
      // routine. The tree and the context are borrowed, and both outlive the join.
      const Expression* expr;
      const vyr::EvalContext* ctx;
      vyr::ValueResult res;
    } arg{r.Expr.get(), ctx.get(), {}};
    // Captures nothing, so that it converts to the plain function pointer pthread_create takes.
    auto run = [](void* p) -> void* {
      auto* a = static_cast<Arg*>(p);
      a->res = a->expr->Value(a->ctx);
      return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // std::thread offers no way to choose a stack size, hence the use of pthreads here.
    pthread_attr_setstacksize(&attr, 300 * 1024);  // half of it is kept free
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &arg), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_GE(arg.res.Diags.size(), 1u) << name;
    EXPECT_LE(arg.res.Diags.size(), 2u) << name << ": " << arg.res.Diags.Error();
    for (const auto& d : arg.res.Diags) EXPECT_EQ(d->Summary, "Nesting too deep") << name;
    // A cut subtree must leave something unknown in the result, so a partial evaluation cannot
    // pass for a complete one.
    EXPECT_FALSE(arg.res.Value.IsWhollyKnown()) << name;
  }
}

// Literals and bare names are read in place by operators and templates; a parenthesised
// operand is evaluated. Both must give the same value (marks included) and the same
// diagnostics, for every operator and every kind of operand.
TEST(EvalCoreTest, OperandsReadInPlaceMatchEvaluatedOperands) {
  const value::Mark& sens = value::SensitiveMark();
  // Each name is used both as source text and as a variable name. The first three parse as number
  // expressions, so their variables are never looked up.
  const std::vector<std::pair<const char*, value::TypedValue>> operands = {
      {"0", value::NumberIntVal(0)},
      {"7", value::NumberIntVal(7)},
      {"-3", value::NumberIntVal(-3)},
      {"max", value::NumberIntVal(INT64_MAX)},
      {"half", value::ParseNumberVal("0.5").value()},
      {"big", value::ParseNumberVal("1180591620717411303424").value()},
      {"a", value::StringVal("a")},
      {"five", value::StringVal("5")},
      {"t", value::True()},
      {"f", value::False()},
      {"nullnum", value::NullVal(value::ValueType::Number())},
      {"unknum", value::UnknownVal(value::ValueType::Number())},
      {"dyn", value::DynamicVal()},
      {"marked", value::NumberIntVal(7).Mark(sens)},
      {"markedtrue", value::True().Mark(sens)},
      {"list", value::ListVal({value::NumberIntVal(1)}).value()},
  };
  vyr::EvalContext::VariableMap vars;
  for (const auto& [name, v] : operands) vars.emplace(name, v);
  auto ctx = vyr::EvalContext::New(std::move(vars));
  // Evaluates both sources in one context and compares values, summaries and details. Source
  // ranges are left out, because the added parentheses shift positions.
  auto same = [&](const std::string& inPlace, const std::string& evaluated) {
    vyr::ValueResult a = Parse(inPlace)->Value(ctx.get());
    vyr::ValueResult b = Parse(evaluated)->Value(ctx.get());
    EXPECT_TRUE(a.Value.RawEquals(b.Value)) << inPlace << " gave " << a.Value.DebugString() << ", "
                                            << evaluated << " gave " << b.Value.DebugString();
    // Leaves only this lambda on failure, and keeps the loop below from indexing past the end of
    // `b.Diags`.
    ASSERT_EQ(a.Diags.size(), b.Diags.size()) << inPlace;
    for (std::size_t i = 0; i < a.Diags.size(); ++i) {
      EXPECT_EQ(a.Diags[i]->Summary, b.Diags[i]->Summary) << inPlace;
      EXPECT_EQ(a.Diags[i]->Detail, b.Diags[i]->Detail) << inPlace;
    }
  };
  const char* ops[] = {"||", "&&", "==", "!=", ">", ">=", "<", "<=", "+", "-", "*", "/", "%"};
  int compared = 0;
  for (const char* op : ops) {
    for (const auto& [x, xv] : operands) {
      for (const auto& [y, yv] : operands) {
        const std::string sx = x, sy = y, o = std::string(" ") + op + " ";
        same(sx + o + sy, "(" + sx + ")" + o + "(" + sy + ")");
        // Chains the operator, so that the result of one operation becomes the left operand of the
        // next beside an operand read in place.
        same(sx + o + sy + o + sy, "(" + sx + ")" + o + "(" + sy + ")" + o + "(" + sy + ")");
        ++compared;
      }
      const std::string sx = x, o = std::string(" ") + op + " ";
      // These two cover a number literal on the right and a string literal on the left of each
      // operator.
      same(sx + o + "3", "(" + sx + ")" + o + "(3)");
      same("\"a\"" + o + sx, "(\"a\")" + o + "(" + sx + ")");
    }
  }
  for (const auto& [x, xv] : operands) {
    const std::string sx = x;
    same("!" + sx, "!(" + sx + ")");
    same("-" + sx, "-(" + sx + ")");
    same("\"<${" + sx + "}>\"", "\"<${(" + sx + ")}>\"");
    // `nosuch` is not defined, so the template also has to report the same error after a part that
    // may itself have failed.
    same("\"${" + sx + "}${nosuch}\"", "\"${(" + sx + ")}${(nosuch)}\"");
  }
  // 13 operators times 16 × 16 operand pairs make 3328, so a change to either table has to be
  // matched here.
  EXPECT_EQ(compared, 13 * 16 * 16);
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
