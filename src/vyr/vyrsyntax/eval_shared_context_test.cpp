// Splat-heavy trees evaluated from many threads at once with one shared context: every result
// and every diagnostic equals that of a single-threaded evaluation.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "value/marks.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

using value::TypedValue;

TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}

// Serves the fixture's tags and the expected list of names alike.
TypedValue Strings(const std::vector<std::string>& items) {
  std::vector<TypedValue> vals;
  for (const auto& s : items) vals.push_back(value::StringVal(s));
  return value::ListVal(std::move(vals)).value();
}

// An item with a name, numbers and kids that carry tags.
TypedValue Item(int i) {
  // Numbers follow from `i`: Item(7) has kids with n 70, 71 and 72, and its second kid carries the
  // tags "t7.1" and "u7.1". With three kids, n stays distinct between items, so an element bound
  // in the wrong scope shows up in the result.
  std::vector<TypedValue> kids;
  for (int k = 0; k < 3; ++k) {
    const std::string id = std::to_string(i) + "." + std::to_string(k);
    kids.push_back(
        Obj({{"n", value::NumberIntVal(i * 10 + k)}, {"tags", Strings({"t" + id, "u" + id})}}));
  }
  return Obj({{"name", value::StringVal("item" + std::to_string(i))},
              {"xs", value::ListVal({value::NumberIntVal(i), value::NumberIntVal(-i)}).value()},
              {"kids", value::ListVal(std::move(kids)).value()}});
}

std::shared_ptr<vyr::EvalContext> SharedContext() {
  std::vector<TypedValue> items;
  std::vector<std::pair<std::string, TypedValue>> byName;
  // `l` holds items 0 to 11 and `m` items 100 to 111 under k0 to k11, so a value from one can't
  // pass for a value from the other.
  for (int i = 0; i < 12; ++i) {
    items.push_back(Item(i));
    std::string key = "k";
    key += std::to_string(i);
    byName.emplace_back(std::move(key), Item(100 + i));
  }
  // Kept by name because three variables rest on it: `l` itself, `u` as an unknown of its type,
  // and `secret` as the same list under a mark.
  TypedValue l = value::ListVal(items).value();
  return vyr::EvalContext::New(vyr::EvalContext::VariableMap{
      {"l", l},
      {"m", value::MapVal(std::move(byName)).value()},
      {"s", value::SetVal({value::StringVal("b"), value::StringVal("a")}).value()},
      {"t", value::TupleVal({value::StringVal("a"), value::NumberIntVal(1), Item(7)}).value()},
      {"o", Item(42)},
      {"u", value::UnknownVal(l.Type())},
      {"secret", l.Mark(value::SensitiveMark())},
  });
}

// Splats of every shape: full and attribute-only, nested, over indexes, inside `for`
// expressions and template directives, over unknowns, marked values, single values, sets and
// tuples, and with errors on every element.
const char* const kExpressions[] = {
    "l[*].name",
    "l.*.name",
    "l[*].xs[1]",
    "l[*][\"name\"]",
    "l[*].kids[*].n",
    "l[*].kids[*].tags[*]",
    "l[*].kids.*.n",
    "(l[*].kids)[*][*].tags[0]",
    "[for e in l : e.kids[*].n]",
    "{for k, e in m : k => e.kids[*].tags[1]}",
    "[for e in l : [for k in e.kids : k.tags[*]] if e.name != \"item3\"]",
    "[for e in l[*].kids[*].n : e[*]]",
    "[l[*].name, l[*].kids[*].n][*][0]",
    "\"%{for n in l[*].name}${n},%{endfor}\"",
    "u[*].kids[*].n",
    "secret[*].kids[*].n",
    "o[*].kids[*].tags[0]",
    "t[*]",
    "s[*]",
    "l[*].missing",
    "l[*].kids[*].n.x",
};

// A parsed expression that all threads evaluate through the same node; `src` is kept for the
// mismatch message.
struct Tree {
  std::string src;
  ExpressionPtr expr;
};

// Flattens a result into one string, the value first and then each diagnostic on a new line, so
// that a single comparison covers the value and the number, order and text of the diagnostics.
std::string Render(const vyr::ValueResult& r) {
  std::string out = r.Value.DebugString();
  for (const auto& d : r.Diags) out.append("\n").append(d->Error());
  return out;
}

TEST(EvalSharedContextTest, SplatsFromManyThreadsWithOneContext) {
  const std::shared_ptr<const vyr::EvalContext> ctx = SharedContext();
  std::vector<Tree> trees;
  std::vector<std::string> want;
  for (const char* src : kExpressions) {
    ExpressionResult p = ParseExpression(src, "t.vyr", vyr::Pos{1, 1, 0});
    // Stops the test before any thread exists, as the code below relies on `trees` and `want`
    // having one entry per expression, in the same order.
    ASSERT_FALSE(p.Diags.HasErrors()) << src << ": " << p.Diags.Error();
    trees.push_back({src, p.Expr});
    want.push_back(Render(p.Expr->Value(ctx.get())));
  }

  // The single-threaded results are the right ones, not merely stable ones.
  std::vector<std::string> names;
  std::vector<std::vector<TypedValue>> nested;
  // The bound must equal the item count of `l`. Item 3, for example, expects the name "item3" and
  // the numbers 30, 31, 32.
  for (int i = 0; i < 12; ++i) {
    names.push_back("item" + std::to_string(i));
    nested.push_back({value::NumberIntVal(i * 10), value::NumberIntVal(i * 10 + 1),
                      value::NumberIntVal(i * 10 + 2)});
  }
  std::vector<TypedValue> nestedLists;
  for (auto& n : nested) nestedLists.push_back(value::ListVal(n).value());
  const std::string wantNames = Strings(names).DebugString();
  const std::string wantNested = value::ListVal(nestedLists).value().DebugString();
  // The indexes are positions in `kExpressions`, so an expression inserted before one of them
  // shifts these checks.
  EXPECT_EQ(want[0], wantNames);
  EXPECT_EQ(want[1], wantNames);
  EXPECT_EQ(want[4], wantNested);
  EXPECT_EQ(want[6], wantNested);
  // The mark sits on the outer list as a whole: a splat unmarks its source before visiting the
  // elements and puts the marks back on its result.
  EXPECT_EQ(want[15],
            value::ListVal(nestedLists).value().Mark(value::SensitiveMark()).DebugString());
  std::string joined;
  // The comma also follows the last name, since the template's body emits it on each pass.
  for (const auto& n : names) joined += n + ",";
  EXPECT_EQ(want[13], value::StringVal(joined).DebugString());
  EXPECT_NE(want[19].find("Unsupported attribute"), std::string::npos) << want[19];

  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  // Sized before the threads start; each thread writes only its own slot, so no lock is needed,
  // and the slots are read after the joins.
  std::vector<std::string> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts at another tree, so different splats run side by side.
        for (std::size_t k = 0; k < trees.size(); ++k) {
          // The modulo wraps the walk, so each round visits every tree once: with 21 trees, thread
          // 2 starts at tree 6 and reaches tree 0 at k = 15.
          const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % trees.size();
          std::string got = Render(trees[i].expr->Value(ctx.get()));
          if (got != want[i]) {
            mismatches[t] = trees[i].src + " gave " + got + " instead of " + want[i];
            // Ends this thread at its first mismatch; the others run on.
            return;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], "") << "thread " << t;
}

}  // namespace
}  // namespace ovpolicy::vyr::vyrsyntax
