/*
 * Checks how a Context stores and finds references and how it evaluates expressions. Values go in
 * through `SetReference`, come back through `GetReference` directly or through a policy-scoped
 * child, and reach parsed expressions as the `local` and `input` objects of the evaluation context
 * they run in. That context is returned with the result, so the later cases look up its variables
 * and compare its address to see when one is reused. References have to be stored before the
 * expression that reads them is evaluated.
 */
#include "policy/runtime/context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime {
namespace {

// No parent, function table, file or target values are given. Each call makes a separate context,
// so references stored by one case are never seen by another.
std::shared_ptr<Context> Root() { return std::make_shared<Context>(Context::Init{}); }

TEST(ContextTest, ReferencesComeFromTheNearestContextThatHoldsThem) {
  auto set = Root();
  set->SetReference(addrs::Input("a"), value::StringVal("set"));
  set->SetReference(addrs::Local("x"), value::StringVal("set local"));
  auto policy = Context::NewPolicyScopedContext(set);
  policy->SetReference(addrs::Local("x"), value::StringVal("policy local"));

  // `local.x` is held at both levels, so the child's own value must win. `input.a` is held only by
  // the parent, so the lookup below has to climb one level.
  auto [x, xFound] = policy->GetReference(addrs::Local("x"));
  EXPECT_TRUE(xFound);
  EXPECT_TRUE(x.RawEquals(value::StringVal("policy local")));
  auto [a, aFound] = policy->GetReference(addrs::Input("a"));
  EXPECT_TRUE(aFound);
  EXPECT_TRUE(a.RawEquals(value::StringVal("set")));
  // Kind and name make the key: input.x is not local.x.
  auto [ix, ixFound] = policy->GetReference(addrs::Input("x"));
  EXPECT_FALSE(ixFound);
  EXPECT_TRUE(IsInvalid(ix));
  // The parent never sees the child's table.
  EXPECT_TRUE(set->GetReference(addrs::Local("x")).first.RawEquals(value::StringVal("set local")));
  // A stored invalid value is found, and is the invalid value.
  set->SetReference(addrs::Input("failed"), InvalidValue());
  // The flag tells a reference that was stored with a failed value from one that was never stored:
  // `input.x` above gives the invalid value and false, `input.failed` gives the invalid value and
  // true, here even through the parent.
  auto [f, fFound] = policy->GetReference(addrs::Input("failed"));
  EXPECT_TRUE(fFound);
  EXPECT_TRUE(IsInvalid(f));
}

TEST(ContextTest, ScopedContextSharesTheTargetAndTable) {
  Context::Init init;
  init.Attrs = value::StringVal("attrs");
  init.Functions = std::make_shared<const vyr::EvalContext::FunctionMap>();
  init.File =
      std::make_shared<const framework::File>(framework::File{"dir", "dir", nullptr, {}, "", ""});
  auto set = std::make_shared<Context>(init);
  auto policy = Context::NewPolicyScopedContext(set);
  // These compare pointers, not contents: the child must hand out the very parent, table and file
  // record of the set, since it reads them through its root and keeps no copies.
  EXPECT_EQ(policy->Parent(), set);
  EXPECT_EQ(policy->Functions(), set->Functions());
  EXPECT_EQ(policy->File(), set->File());
  EXPECT_EQ(policy->FilePath(), "dir");
  EXPECT_TRUE(policy->Attrs().RawEquals(value::StringVal("attrs")));
  // A context without a file record answers with an empty path and null content, so callers need
  // not test `File()` first.
  EXPECT_EQ(Root()->FilePath(), "");
  EXPECT_EQ(Root()->FileContent(), nullptr);
}

// Eight threads read and write every level of a chain of contexts at once; readers always go
// through the leaf, so they hold each level's read lock while asking its parent.
TEST(ContextTest, ChainReadAndWrittenFromEightThreads) {
  std::vector<std::shared_ptr<Context>> chain{Root()};
  for (int i = 0; i < 3; ++i) chain.push_back(Context::NewPolicyScopedContext(chain.back()));
  constexpr int kRounds = 300;
  std::vector<std::string> names;
  // The names are complete before a thread starts and only read afterwards, so the threads can
  // share them without a lock.
  for (int t = 0; t < 8; ++t) names.push_back(std::string(1, 'l').append(std::to_string(t)));
  {
    // A `jthread` joins when destroyed, so leaving this block waits for all eight. The checks
    // below then see every store, and `chain` and `names` outlive the threads that refer to them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          // Even threads write, odd ones read the name of the writer just before them. Thread 4
          // stores `l4` in `chain[2]`, and thread 5 looks for `l4` from the leaf, `chain[3]`, and
          // finds it one level up. A reader's result is dropped because it may run before the
          // first store. The first round fills a slot of its level and the later rounds store the
          // same key again, which goes to the map, so both ways of publishing a value are raced.
          if (t % 2 == 0) {
            chain[static_cast<std::size_t>(t / 2)]->SetReference(
                addrs::Local(names[static_cast<std::size_t>(t)]), value::NumberIntVal(r));
          } else {
            (void)chain.back()->GetReference(addrs::Local(names[static_cast<std::size_t>(t - 1)]));
          }
        }
      });
    }
  }
  // Each name has a single writer, so its last round decides the value: 299 for 300 rounds,
  // however the threads interleaved.
  for (int t = 0; t < 8; t += 2) {
    auto [v, found] = chain.back()->GetReference(addrs::Local(names[static_cast<std::size_t>(t)]));
    EXPECT_TRUE(found);
    EXPECT_TRUE(v.RawEquals(value::NumberIntVal(kRounds - 1)));
  }
}

TEST(ContextTest, EvaluationContextHoldsTheFiveRootsAndTheTable) {
  Context::Init init;
  init.Attrs = value::StringVal("a");
  init.Meta = value::StringVal("m");
  init.Functions = std::make_shared<const vyr::EvalContext::FunctionMap>();
  auto set = std::make_shared<Context>(init);
  set->SetReference(addrs::Local("x"), value::True());
  auto parsed = vyr::vyrsyntax::ParseExpression("local.x", "t.vyr", vyr::kInitialPos);
  ExpressionResult r = set->EvaluateExpression(parsed.Expr, value::ValueType::Dynamic());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  ASSERT_NE(r.EvalContext, nullptr);
  // Only `local` is bound for this expression. The other names are found through the parent
  // evaluation context that holds the target's values.
  for (std::string_view name : {"local", "input", "meta", "attrs", "prior_attrs"}) {
    EXPECT_NE(r.EvalContext->LookupVariable(name), nullptr) << name;
  }
  // No prior attributes: the empty object.
  EXPECT_TRUE(r.EvalContext->LookupVariable("prior_attrs")->RawEquals(value::EmptyObjectVal()));
  EXPECT_NE(r.EvalContext->NearestWithFunctions(), nullptr);
  EXPECT_TRUE(r.Value.RawEquals(value::True()));
}

// An expression that gives a value and one warning, the same diagnostic object on every
// evaluation (as an expression standing in for a parse error does).
class WarningExpr final : public vyr::Expression {
 public:
  // One shared object is returned by every evaluation, so tagging it in place would alter what the
  // next evaluation returns.
  vyr::DiagnosticPtr warning = vyr::MakeDiagnostic(vyr::DiagWarning, "Careful", "");
  vyr::Range Range() const override { return {}; }
  vyr::Range StartRange() const override { return {}; }
  // With no variables named, evaluation has no reference to look up, and the context can stay
  // empty.
  std::vector<vyr::Traversal> Variables() const override { return {}; }
  vyr::ValueResult Value(const vyr::EvalContext*) const override {
    return {value::StringVal("v"), vyr::Diagnostics{warning}};
  }
};

TEST(ContextTest, WarningsAreTaggedOnCopiesAndTheValueStands) {
  auto expr = std::make_shared<WarningExpr>();
  Context::Init init;
  init.File =
      std::make_shared<const framework::File>(framework::File{"dir", "dir", nullptr, {}, "", ""});
  auto set = std::make_shared<Context>(init);
  // The value is a string already, so the conversion to `String` adds no diagnostic and the single
  // one counted below is the expression's own.
  ExpressionResult r = set->EvaluateExpression(expr, value::ValueType::String());
  EXPECT_TRUE(r.Value.RawEquals(value::StringVal("v")));
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Careful");
  // The tag is the result error although the diagnostic is only a warning. It lies beneath the
  // policy-set information, which is added last and is therefore what `Extra` points to directly.
  EXPECT_EQ(diagnostics::EvaluateResultSingle(*r.Diags[0]), types::EvaluateResult::Error);
  // Newest extra: the policy-set info of the set's record, empty.
  auto meta = std::dynamic_pointer_cast<const diagnostics::PolicySetMeta>(r.Diags[0]->Extra);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->Name, "");
  EXPECT_EQ(meta->Path, "");
  // The expression's own diagnostic is left as it was.
  EXPECT_NE(r.Diags[0], expr->warning);
  EXPECT_EQ(expr->warning->Extra, nullptr);
}

TEST(ContextTest, OneInputReadTwiceIsOneVariable) {
  auto set = Root();
  set->SetReference(addrs::Input("region"), value::StringVal("eu"));
  auto parsed =
      vyr::vyrsyntax::ParseExpression("[input.region, input.region]", "t.vyr", vyr::kInitialPos);
  ExpressionResult r = set->EvaluateExpression(parsed.Expr, value::ValueType::Dynamic());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  // The two traversals of `input.region` must collapse into one attribute before the object is
  // built.
  const value::TypedValue* inputs = r.EvalContext->LookupVariable("input");
  ASSERT_NE(inputs, nullptr);
  auto want = value::ObjectVal({{"region", value::StringVal("eu")}});
  EXPECT_TRUE(inputs->RawEquals(*want)) << inputs->DebugString();
  EXPECT_TRUE(r.EvalContext->LookupVariable("local")->RawEquals(value::EmptyObjectVal()));
}

TEST(ContextTest, ExpressionsReadingTheVerySameValuesShareOneEvaluationContext) {
  auto set = Root();
  set->SetReference(addrs::Local("x"), value::StringVal("a"));
  set->SetReference(addrs::Local("y"), value::StringVal("b"));
  auto eval = [&](const char* text) {
    auto parsed = vyr::vyrsyntax::ParseExpression(text, "t.vyr", vyr::kInitialPos);
    ExpressionResult r = set->EvaluateExpression(parsed.Expr, value::ValueType::Dynamic());
    // `EXPECT` rather than `ASSERT`, since a fatal assertion returns without a value and cannot be
    // used in a lambda that returns one.
    EXPECT_TRUE(r.Diags.empty()) << text << ": " << r.Diags.Error();
    return r;
  };
  const ExpressionResult both = eval("local.x == local.y");
  // Other order, a repeat: the same names and values.
  const ExpressionResult again = eval("\"${local.y}${local.x}${local.y}\"");
  EXPECT_TRUE(again.Value.RawEquals(value::StringVal("bab")));
  // Same address, not just equal contents: the references y, x, y are sorted and stripped of
  // repeats to x, y, which matches the scope kept by the first evaluation.
  EXPECT_EQ(again.EvalContext, both.EvalContext);
  // Other names: a context of their own.
  const ExpressionResult one = eval("local.x");
  // A kept scope must hold exactly the names read. One with x and y does not serve an expression
  // that reads x alone, even though it would give the same value.
  EXPECT_NE(one.EvalContext, both.EvalContext);
  EXPECT_TRUE(one.EvalContext->LookupVariable("local")->RawEquals(
      *value::ObjectVal({{"x", value::StringVal("a")}})));
  // A value stored anew, even an equal one, is another value.
  set->SetReference(addrs::Local("x"), value::StringVal("b"));
  // The scope kept for x = "a", y = "b" no longer matches, so a third one is made, within the four
  // a context keeps. The earlier result still holds its own context and value.
  const ExpressionResult changed = eval("local.x == local.y");
  EXPECT_NE(changed.EvalContext, both.EvalContext);
  EXPECT_TRUE(changed.Value.RawEquals(value::True()));
  EXPECT_TRUE(both.Value.RawEquals(value::False()));
}

TEST(ContextTest, AConstantIsEvaluatedUntilItGivesNoDiagnostics) {
  auto set = Root();
  auto eval = [&](const ExpressionRefs& refs, const value::ValueType& want) {
    return set->EvaluateExpression(refs, want);
  };
  // The refs object is shared and reused because the constant's value is kept in it, not in the
  // context. Parsing the text again would start with nothing kept.
  auto parse = [](const char* text) {
    return std::make_shared<const ExpressionRefs>(
        vyr::vyrsyntax::ParseExpression(text, "t.vyr", vyr::kInitialPos).Expr);
  };
  const auto tuple = parse("[\"a\", \"b\"]");
  ASSERT_TRUE(tuple->IsConstant());
  const ExpressionResult first = eval(*tuple, value::ValueType::Dynamic());
  ASSERT_NE(tuple->ConstantValue(), nullptr);
  const ExpressionResult second = eval(*tuple, value::ValueType::Dynamic());
  // `IsSame` asks for more than equality: the second evaluation must return the kept value itself.
  EXPECT_TRUE(second.Value.IsSame(first.Value));
  // The kept value is converted as a fresh one would be, and fails the same way.
  EXPECT_TRUE(
      eval(*tuple, value::ValueType::List(value::ValueType::String()))
          .Value.RawEquals(*value::ListVal({value::StringVal("a"), value::StringVal("b")})));
  // A tuple cannot become a bool, so the conversion fails although the kept value is fine: the
  // result is the invalid value with one diagnostic.
  const ExpressionResult asBool = eval(*tuple, value::ValueType::Bool());
  EXPECT_TRUE(IsInvalid(asBool.Value));
  ASSERT_EQ(asBool.Diags.size(), 1u);
  EXPECT_EQ(asBool.Diags[0]->Summary, "Unable to evaluate expression");
  // An erring constant keeps nothing and reports on every evaluation.
  const auto failing = parse("1 + \"x\"");
  ASSERT_TRUE(failing->IsConstant());
  // The second round shows that the failure was not remembered as a value, which would have
  // silenced its diagnostics.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(eval(*failing, value::ValueType::Dynamic()).Diags.HasErrors());
    EXPECT_EQ(failing->ConstantValue(), nullptr);
  }
  // A reference is no constant.
  set->SetReference(addrs::Local("x"), value::True());
  const auto local = parse("local.x");
  EXPECT_FALSE(local->IsConstant());
  // Evaluated first, so that the null below means nothing was kept rather than nothing was run.
  static_cast<void>(eval(*local, value::ValueType::Dynamic()));
  EXPECT_EQ(local->ConstantValue(), nullptr);
}

TEST(ContextTest, AReferenceStoredAgainIsReplacedWhereverItIsKept) {
  auto set = Root();
  auto name = [](int i) { return std::string("l").append(std::to_string(i)); };
  // Ten names outgrow the four slots: `l0` to `l3` land in slots, `l4` to `l9` in the map.
  for (int i = 0; i < 10; ++i) set->SetReference(addrs::Local(name(i)), value::NumberIntVal(i));
  // One of the first few and one of the later ones, stored again.
  for (int i : {1, 8}) set->SetReference(addrs::Local(name(i)), value::NumberIntVal(100 + i));
  for (int i = 0; i < 10; ++i) {
    auto [v, found] = set->GetReference(addrs::Local(name(i)));
    ASSERT_TRUE(found) << i;
    // `l1` now exists twice, as 1 in its slot and 101 in the map, and the map must win. `l8` was
    // in the map already and is simply replaced by 108.
    const int want = i == 1 || i == 8 ? 100 + i : i;
    EXPECT_TRUE(v.RawEquals(value::NumberIntVal(want))) << i << ": " << v.DebugString();
  }
  // Another kind under the same name is another reference.
  EXPECT_FALSE(set->GetReference(addrs::Input(name(1))).second);
}

TEST(ContextTest, ManyReferencesInAnyOrderMakeOneLocalObject) {
  auto set = Root();
  // Twenty names, read out of order and some twice, in a tuple of their values.
  std::string text = "[";
  std::vector<std::pair<std::string, value::TypedValue>> want;
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::string("l").append(std::to_string(i));
    set->SetReference(addrs::Local(name), value::NumberIntVal(i));
    want.emplace_back(name, value::NumberIntVal(i));
  }
  // Read from `l19` down to `l0`, so the references arrive out of name order and must be sorted.
  // Each step leaves a trailing comma, which the two repeated names appended next complete.
  for (int i = 19; i >= 0; --i) text.append("local.l").append(std::to_string(i)).append(", ");
  text += "local.l3, local.l17]";
  auto parsed = vyr::vyrsyntax::ParseExpression(text, "t.vyr", vyr::kInitialPos);
  ExpressionResult r = set->EvaluateExpression(parsed.Expr, value::ValueType::Dynamic());
  ASSERT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_TRUE(r.EvalContext->LookupVariable("local")->RawEquals(*value::ObjectVal(want)));
  // Repeats vanish from the `local` object, which has 20 attributes, but not from the tuple: 20 +
  // 2 = 22 elements.
  EXPECT_EQ(r.Value.LengthInt(), 22);
}

TEST(ContextTest, AnExpressionSeesTheLocalsAndInputsItDoesNotReadAsEmptyObjects) {
  auto set = Root();
  set->SetReference(addrs::Local("x"), value::StringVal("l"));
  set->SetReference(addrs::Input("y"), value::StringVal("i"));
  const value::TypedValue localObj = *value::ObjectVal({{"x", value::StringVal("l")}});
  const value::TypedValue inputObj = *value::ObjectVal({{"y", value::StringVal("i")}});
  const value::TypedValue& empty = value::EmptyObjectVal();
  // The cases hold references, so the objects they compare with are named variables that outlive
  // the loop.
  struct Case {
    const char* text;
    const value::TypedValue& local;
    const value::TypedValue& input;
  };
  for (const Case& c :
       {Case{"local.x", localObj, empty}, Case{"input.y", empty, inputObj},
        Case{"\"${local.x}${input.y}\"", localObj, inputObj}, Case{"1 + 1", empty, empty}}) {
    auto parsed = vyr::vyrsyntax::ParseExpression(c.text, "t.vyr", vyr::kInitialPos);
    ExpressionResult r = set->EvaluateExpression(parsed.Expr, value::ValueType::Dynamic());
    ASSERT_TRUE(r.Diags.empty()) << c.text << ": " << r.Diags.Error();
    // A name the expression does not read must still resolve, to an empty object and not to null.
    // For `local.x` the scope binds only `local`, and `input` is answered by the target's context,
    // whose two objects are empty. `1 + 1` reads neither and uses that context directly.
    const value::TypedValue* local = r.EvalContext->LookupVariable("local");
    const value::TypedValue* input = r.EvalContext->LookupVariable("input");
    ASSERT_NE(local, nullptr) << c.text;
    ASSERT_NE(input, nullptr) << c.text;
    EXPECT_TRUE(local->RawEquals(c.local)) << c.text << ": " << local->DebugString();
    EXPECT_TRUE(input->RawEquals(c.input)) << c.text << ": " << input->DebugString();
    for (std::string_view name : {"meta", "attrs", "prior_attrs"}) {
      EXPECT_NE(r.EvalContext->LookupVariable(name), nullptr) << c.text << ": " << name;
    }
  }
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
