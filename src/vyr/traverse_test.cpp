/*
 * Checks how traversals resolve against contexts and values: which variable a root name finds,
 * what each step yields, and which single diagnostic a failure leaves. Small builders make ranges,
 * steps and values, and ExpectOneError holds the shape shared by the failures. The in-place reader
 * is compared with a plain step-by-step reference and with TraverseAbs over one table of cases.
 * The remaining tests cover relative and split traversals, aborts on misuse, and threads that
 * share a parent context.
 */
#include "vyr/traverse.h"
#include "value/value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovpolicy::vyr {
namespace {

using value::TypedValue;
using value::ValueType;

// A range on line 1 covering bytes [start, end).
Range R(int start, int end) {
  // A position holds line, column and byte; columns count from 1 and bytes from 0. R(4, 5) thus
  // runs from column 5, byte 4 to column 6, byte 5.
  return Range{"t.vyr", Pos{1, start + 1, start}, Pos{1, end + 1, end}};
}

Traverser Root(std::string name, Range r) { return TraverseRoot{std::move(name), r}; }
Traverser Attr(std::string name, Range r) { return TraverseAttr{std::move(name), r}; }
Traverser Idx(TypedValue key, Range r) { return TraverseIndex{std::move(key), r}; }

// `name` as a one-step absolute traversal at bytes [0, size).
Traversal Ref(const std::string& name) {
  return Traversal({Root(name, R(0, static_cast<int>(name.size())))});
}

TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}
TypedValue List(std::vector<TypedValue> v) { return value::ListVal(std::move(v)).value(); }

void ExpectOneError(const ValueResult& r, const std::string& summary, const std::string& detail,
                    const Range& subject) {
  // A failed resolution gives the unknown value of the dynamic type, never the value reached
  // before the failing step.
  EXPECT_TRUE(r.Value.RawEquals(value::DynamicVal())) << r.Value.DebugString();
  // The fatal checks here and on Subject guard the accesses that follow them. They leave only this
  // helper, so the calling test goes on with its next case.
  ASSERT_EQ(r.Diags.size(), 1u) << r.Diags.Error();
  EXPECT_EQ(r.Diags[0]->Severity, DiagError);
  EXPECT_EQ(r.Diags[0]->Summary, summary);
  EXPECT_EQ(r.Diags[0]->Detail, detail);
  ASSERT_TRUE(r.Diags[0]->Subject.has_value());
  EXPECT_EQ(*r.Diags[0]->Subject, subject);
  // Resolution leaves the expression and the context unset, since the node that calls it fills in
  // both.
  EXPECT_EQ(r.Diags[0]->Expression, nullptr);
  EXPECT_EQ(r.Diags[0]->EvalContext, nullptr);
}

std::shared_ptr<EvalContext> TopWith(EvalContext::VariableMap vars) {
  return EvalContext::New(std::move(vars));
}

TEST(TraverseAbsTest, VariablesNotAllowed) {
  auto bare = EvalContext::New();
  auto bareChild = bare->NewChild();
  // A function map does not make variables available, so this context has to behave like one with
  // no maps at all.
  auto functionsOnly = EvalContext::New(std::nullopt, EvalContext::FunctionMap{});
  const std::vector<std::pair<const char*, const EvalContext*>> contexts = {
      {"no context", nullptr},
      {"context without maps", bare.get()},
      {"chain without variable maps", bareChild.get()},
      {"functions only", functionsOnly.get()},
  };
  // The root covers bytes 4 to 5 and .y bytes 5 to 7. The expected subject is the root's range
  // alone, which shows that the error belongs to the name and that .y is not tried.
  const Traversal t({Root("x", R(4, 5)), Attr("y", R(5, 7))});
  for (const auto& [name, ctx] : contexts) {
    SCOPED_TRACE(name);
    ExpectOneError(TraverseAbs(t, ctx), "Variables not allowed", "Variables may not be used here.",
                   R(4, 5));
  }
}

TEST(TraverseAbsTest, UnknownVariableAndSuggestions) {
  auto top = TopWith({{"input", value::True()}, {"local", value::True()}});
  // An empty variable map is still a map: a lookup here fails with "Unknown variable", not with
  // "Variables not allowed".
  auto empty = TopWith({});
  // The three names set up two ties. "ab" is one letter short of both "abx" and "aby", and "alpha"
  // is one letter short of "alpha2" here and of "alpha1" in the child below.
  auto near = TopWith({{"alpha2", value::True()}, {"abx", value::True()}, {"aby", value::True()}});
  auto nearChild = near->NewChild();
  nearChild->Variables = EvalContext::VariableMap{{"alpha1", value::True()}};
  auto passThrough = top->NewChild()->NewChild();

  struct Case {
    const char* name;
    const EvalContext* ctx;
    std::string ref;
    std::string detail;
  };
  // The cases mark the edge of what is suggested: "lcl" needs two letters added to become "local"
  // and still gets it, while "lc" needs three and gets nothing. On a tie the nearer context wins,
  // then byte order inside one context, so "alpha" gives "alpha1" and "ab" gives "abx". The name
  // is quoted with escapes in the message.
  const std::vector<Case> cases = {
      {"one edit away", top.get(), "inptu",
       "There is no variable named \"inptu\". Did you mean \"input\"?"},
      {"nothing close", top.get(), "zzz", "There is no variable named \"zzz\"."},
      {"two edits away", top.get(), "lcl",
       "There is no variable named \"lcl\". Did you mean \"local\"?"},
      {"three edits away", top.get(), "lc", "There is no variable named \"lc\"."},
      {"through contexts without maps", passThrough.get(), "inpt",
       "There is no variable named \"inpt\". Did you mean \"input\"?"},
      {"empty map", empty.get(), "input", "There is no variable named \"input\"."},
      {"nearer context first", nearChild.get(), "alpha",
       "There is no variable named \"alpha\". Did you mean \"alpha1\"?"},
      {"byte order within a context", nearChild.get(), "ab",
       "There is no variable named \"ab\". Did you mean \"abx\"?"},
      {"quoted name", top.get(), "in\"put",
       "There is no variable named \"in\\\"put\". Did you mean \"input\"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int len = static_cast<int>(c.ref.size());
    // The index step sits right after the root, three bytes wide like the text [0]. It is not
    // reached, so the expected subject ends at len.
    const Traversal t({Root(c.ref, R(0, len)), Idx(value::NumberIntVal(0), R(len, len + 3))});
    ExpectOneError(TraverseAbs(t, c.ctx), "Unknown variable", c.detail, R(0, len));
  }
}

TEST(TraverseAbsTest, ResolvesTheNearestDefinitionAndAppliesTheSteps) {
  const TypedValue person = Obj({{"tags", List({value::StringVal("a"), value::StringVal("b")})}});
  // x is defined both here and in the child, while a is defined here only. One set of contexts can
  // thus show shadowing and a lookup that climbs to the top.
  auto top = TopWith({{"a", person}, {"x", value::StringVal("top")}});
  auto child = top->NewChild();
  child->Variables = EvalContext::VariableMap{{"x", value::StringVal("child")}};
  // The grandchild has no variable map of its own, so its lookups pass on to child and then to
  // top.
  auto grandchild = child->NewChild();

  ValueResult shadowed = TraverseAbs(Ref("x"), grandchild.get());
  EXPECT_TRUE(shadowed.Diags.empty());
  EXPECT_TRUE(shadowed.Value.RawEquals(value::StringVal("child")));
  EXPECT_TRUE(TraverseAbs(Ref("x"), top.get()).Value.RawEquals(value::StringVal("top")));

  // a.tags[1], found in the top context through two others.
  const Traversal t(
      {Root("a", R(0, 1)), Attr("tags", R(1, 6)), Idx(value::NumberIntVal(1), R(6, 9))});
  ValueResult r = TraverseAbs(t, grandchild.get());
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  EXPECT_TRUE(r.Value.RawEquals(value::StringVal("b")));

  // A step error of the rest is the result.
  const Traversal bad({Root("a", R(0, 1)), Attr("tags", R(1, 6)), Attr("n", R(6, 8)),
                       Idx(value::NumberIntVal(0), R(8, 11))});
  // a.tags is a list, so .n fails at bytes 6 to 8. The check for exactly one diagnostic also shows
  // that the [0] after it adds nothing.
  ExpectOneError(TraverseAbs(bad, grandchild.get()), "Unsupported attribute",
                 "This value does not have any attributes.", R(6, 8));

  // Decomposed reference, precomposed key.
  auto cafe = TopWith({{"caf\xc3\xa9", value::True()}});
  // The two spellings differ in their bytes, so this lookup succeeds only if names are brought to
  // one form before they are compared.
  EXPECT_TRUE(TraverseAbs(Ref("cafe\xcc\x81"), cafe.get()).Value.RawEquals(value::True()));
}

TEST(TraverseAbsTest, MarksTravelThroughSteps) {
  const TypedValue secret = Obj({{"pw", value::StringVal("p")}}).Mark(value::SensitiveMark());
  auto top = TopWith({{"s", secret},
                      {"i", value::NumberIntVal(0).Mark(value::SensitiveMark())},
                      {"l", List({value::StringVal("e")})}});
  // The mark sits on the object and not on pw itself, yet the attribute read from it has to carry
  // the mark. A marked object is not read in place, so this goes through the by-value step.
  ValueResult attr = TraverseAbs(Traversal({Root("s", R(0, 1)), Attr("pw", R(1, 4))}), top.get());
  EXPECT_TRUE(attr.Value.RawEquals(value::StringVal("p").Mark(value::SensitiveMark())));
  // Here the list and its element are unmarked and only the key is marked; the element found with
  // it must come out marked as well.
  ValueResult index =
      TraverseAbs(Traversal({Root("l", R(0, 1)),
                             Idx(value::NumberIntVal(0).Mark(value::SensitiveMark()), R(1, 4))}),
                  top.get());
  EXPECT_TRUE(index.Value.RawEquals(value::StringVal("e").Mark(value::SensitiveMark())));
}

// `t` resolved in `ctx` one `TraversalStep` at a time, stopping at the first error.
ValueResult StepByStep(const Traversal& t, const EvalContext* ctx) {
  // The reference for the in-place test: after the root lookup it uses by-value steps only. It
  // needs a context that is not null and a traversal that starts with a root step, as both are
  // used without a test.
  const TypedValue* root = ctx->LookupVariable(t[0].AsRoot()->Name);
  // With no root value there is nothing to step through, so the error result comes from
  // TraverseAbs.
  if (root == nullptr) return TraverseAbs(t, ctx);
  ValueResult r{*root, {}};
  for (std::size_t i = 1; i < t.size(); ++i) {
    ValueResult next = TraversalStep(t[i], r.Value);
    // The diagnostics are added before the error test, so the failing step's own error is part of
    // the result.
    r.Diags.Extend(next.Diags);
    if (next.Diags.HasErrors()) return {value::DynamicVal(), std::move(r.Diags)};
    r.Value = std::move(next.Value);
  }
  return r;
}

// Every traversal that reads in place names the value that applying its steps one by one
// gives, with no diagnostics; the others (marks, unknowns, nulls, conversions, misses) are left
// to the steps. `TraverseAbs`, which reads what it can in place, agrees with both.
TEST(TraverseAbsInPlaceTest, AgreesWithTheStepsOneByOne) {
  const TypedValue sensitive = value::StringVal("s").Mark(value::SensitiveMark());
  // The key "1" is there for the index case that passes the number 1: that key would first have to
  // be converted to a string, which reading in place does not do.
  const TypedValue tags =
      value::MapVal({{"env", value::StringVal("prod")}, {"1", value::StringVal("one")}}).value();
  const TypedValue disks =
      List({Obj({{"size", value::NumberIntVal(8)}}), Obj({{"size", value::NumberIntVal(16)}})});
  auto top = TopWith({
      {"o", Obj({{"id", value::StringVal("i-1")},
                 {"tags", tags},
                 {"disks", disks},
                 {"secret", sensitive},
                 {"caf\xc3\xa9", value::True()},
                 {"later", value::UnknownVal(ValueType::String())}})},
      {"marked", Obj({{"a", value::True()}}).Mark(value::SensitiveMark())},
      {"unknown", value::UnknownVal(ValueType::Object({{"a", ValueType::Bool()}}))},
      {"nothing", value::NullVal(ValueType::Object({{"a", ValueType::Bool()}}))},
      {"tuple", value::TupleVal({value::StringVal("t0"), value::NumberIntVal(1)}).value()},
      {"l", List({value::StringVal("a"), value::StringVal("b")})},
  });
  // The cases are resolved from this child, so v is found at once while o, l and the others are
  // found in the parent.
  auto scope = top->NewChild();
  scope->Variables = EvalContext::VariableMap{{"v", value::NumberIntVal(7)}};

  const TypedValue i1 = value::NumberIntVal(1);
  // inPlace tells whether a pointer is expected. A mark or an unknown matters only on a value that
  // is read from: o.secret and o.later end on such a value and are read in place, whereas marked.a
  // and unknown.a start from one and are not. Keys must fit exactly, so on a list of two the keys
  // 2, -1, 0.5 and the string "1" all give null.
  const struct {
    const char* name;
    Traversal t;
    bool inPlace;
  } cases[] = {
      {"root", Ref("o"), true},
      {"root of the parent", Ref("l"), true},
      {"scope name", Ref("v"), true},
      {"unknown name", Ref("nope"), false},
      {"attribute", Traversal({Root("o", R(0, 1)), Attr("id", R(1, 4))}), true},
      {"marked attribute value", Traversal({Root("o", R(0, 1)), Attr("secret", R(1, 4))}), true},
      {"unknown attribute value", Traversal({Root("o", R(0, 1)), Attr("later", R(1, 4))}), true},
      {"decomposed attribute name", Traversal({Root("o", R(0, 1)), Attr("cafe\xcc\x81", R(1, 4))}),
       true},
      {"missing attribute", Traversal({Root("o", R(0, 1)), Attr("nope", R(1, 4))}), false},
      {"attribute of a marked object", Traversal({Root("marked", R(0, 1)), Attr("a", R(1, 4))}),
       false},
      {"attribute of an unknown object", Traversal({Root("unknown", R(0, 1)), Attr("a", R(1, 4))}),
       false},
      {"attribute of a null object", Traversal({Root("nothing", R(0, 1)), Attr("a", R(1, 4))}),
       false},
      {"map element as attribute",
       Traversal({Root("o", R(0, 1)), Attr("tags", R(1, 4)), Attr("env", R(4, 8))}), true},
      {"map element by key",
       Traversal(
           {Root("o", R(0, 1)), Attr("tags", R(1, 4)), Idx(value::StringVal("env"), R(4, 8))}),
       true},
      {"missing map key",
       Traversal({Root("o", R(0, 1)), Attr("tags", R(1, 4)), Idx(value::StringVal("x"), R(4, 8))}),
       false},
      {"map key given as a number",
       Traversal({Root("o", R(0, 1)), Attr("tags", R(1, 4)), Idx(i1, R(4, 8))}), false},
      {"object attribute by key",
       Traversal({Root("o", R(0, 1)), Idx(value::StringVal("id"), R(1, 4))}), true},
      {"object attribute by number", Traversal({Root("o", R(0, 1)), Idx(i1, R(1, 4))}), false},
      {"nested list element attribute",
       Traversal(
           {Root("o", R(0, 1)), Attr("disks", R(1, 4)), Idx(i1, R(4, 7)), Attr("size", R(7, 9))}),
       true},
      {"list element", Traversal({Root("l", R(0, 1)), Idx(value::NumberIntVal(0), R(1, 4))}), true},
      {"list index out of range",
       Traversal({Root("l", R(0, 1)), Idx(value::NumberIntVal(2), R(1, 4))}), false},
      {"negative list index",
       Traversal({Root("l", R(0, 1)), Idx(value::NumberIntVal(-1), R(1, 4))}), false},
      {"fractional list index",
       Traversal({Root("l", R(0, 1)), Idx(value::NumberFloatVal(0.5), R(1, 4))}), false},
      {"list index given as a string",
       Traversal({Root("l", R(0, 1)), Idx(value::StringVal("1"), R(1, 4))}), false},
      {"marked list index",
       Traversal({Root("l", R(0, 1)), Idx(i1.Mark(value::SensitiveMark()), R(1, 4))}), false},
      {"tuple element", Traversal({Root("tuple", R(0, 1)), Idx(i1, R(1, 4))}), true},
      {"attribute of a string",
       Traversal({Root("o", R(0, 1)), Attr("id", R(1, 4)), Attr("x", R(4, 6))}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TypedValue* in = TraverseAbsInPlace(c.t, scope.get());
    const ValueResult want = StepByStep(c.t, scope.get());
    // Every case is resolved three ways. TraverseAbs must match the reference in value and
    // diagnostics whether or not the in-place read succeeds, since it may mix both kinds of step
    // in one traversal.
    const ValueResult full = TraverseAbs(c.t, scope.get());
    EXPECT_TRUE(full.Value.RawEquals(want.Value))
        << full.Value.DebugString() << " vs " << want.Value.DebugString();
    // Fatal, because the loop below indexes both lists with the same i.
    ASSERT_EQ(full.Diags.size(), want.Diags.size()) << full.Diags.Error();
    for (std::size_t i = 0; i < want.Diags.size(); ++i) {
      EXPECT_EQ(full.Diags[i]->Summary, want.Diags[i]->Summary);
      EXPECT_EQ(full.Diags[i]->Detail, want.Diags[i]->Detail);
    }
    EXPECT_EQ(in != nullptr, c.inPlace);
    if (in == nullptr) continue;
    // A bare pointer cannot carry a warning, so a traversal may be read in place only when its
    // steps give no diagnostics at all.
    EXPECT_TRUE(want.Diags.empty()) << want.Diags.Error();
    EXPECT_TRUE(in->RawEquals(want.Value))
        << in->DebugString() << " vs " << want.Value.DebugString();
  }
  // A null context and a relative traversal both give null here, whereas TraverseAbs reports an
  // error for the first and aborts for the second.
  EXPECT_EQ(TraverseAbsInPlace(Ref("o"), nullptr), nullptr);
  EXPECT_EQ(TraverseAbsInPlace(Traversal({Attr("id", R(0, 2))}), scope.get()), nullptr);
}

TEST(TraverseRelTest, AppliesStepsAndStopsAtTheFirstError) {
  const TypedValue v = Obj({{"a", Obj({{"b", value::NullVal(ValueType::String())}})}});
  // With no steps the value comes back as it went in, without diagnostics.
  EXPECT_TRUE(TraverseRel(Traversal(), v).Value.RawEquals(v));
  EXPECT_TRUE(TraverseRel(Traversal(), v).Diags.empty());

  ValueResult ok = TraverseRel(Traversal({Attr("a", R(0, 2)), Attr("b", R(2, 4))}), v);
  EXPECT_TRUE(ok.Diags.empty());
  // Ending on a null is a valid result; only a further step taken from the null is an error, as
  // the next case shows.
  EXPECT_TRUE(ok.Value.RawEquals(value::NullVal(ValueType::String())));

  // .a.b[0].c: the index on the null fails; .c is never tried on anything.
  const Traversal t({Attr("a", R(0, 2)), Attr("b", R(2, 4)), Idx(value::NumberIntVal(0), R(4, 7)),
                     Attr("c", R(7, 9))});
  ExpectOneError(TraverseRel(t, v), "Attempt to index null value",
                 "This value is null, so it does not have any indices.", R(4, 7));

  // An unknown of the dynamic type passes every step.
  ValueResult unknown = TraverseRel(t, value::DynamicVal());
  // The same four steps that failed on v give no diagnostics here, because nothing is known yet
  // about the value they would read.
  EXPECT_TRUE(unknown.Diags.empty());
  EXPECT_TRUE(unknown.Value.RawEquals(value::DynamicVal()));
}

TEST(TraversalSplitTest, TraverseJoinsBothHalves) {
  auto top = TopWith({{"a", Obj({{"b", value::NumberIntVal(7)}})}});
  const Traversal t({Root("a", R(0, 1)), Attr("b", R(1, 3))});
  // The split holds a in Abs and .b in Rel, so on a = {b: 7} the first half gives the object and
  // the second takes 7 out of it.
  const TraversalSplit split = t.SimpleSplit();

  ValueResult whole = Traverse(split, top.get());
  EXPECT_TRUE(whole.Diags.empty());
  EXPECT_TRUE(whole.Value.RawEquals(value::NumberIntVal(7)));

  ValueResult rootOnly = TraverseAbs(split, top.get());
  // The overload for a split must stop at the root: the result is the whole object, not the 7 that
  // .b would give.
  EXPECT_TRUE(rootOnly.Value.RawEquals(*top->LookupVariable("a")));
  EXPECT_TRUE(
      TraverseRel(split, *top->LookupVariable("a")).Value.RawEquals(value::NumberIntVal(7)));

  // Without a context the first half fails, and its error alone is the result; .b is not tried on
  // the unknown value.
  ExpectOneError(Traverse(split, nullptr), "Variables not allowed",
                 "Variables may not be used here.", R(0, 1));
  // Here the root is found and the second half fails, so the one error has the range of .zz and
  // not that of the root.
  const TraversalSplit missing = Traversal({Root("a", R(0, 1)), Attr("zz", R(1, 4))}).SimpleSplit();
  ExpectOneError(Traverse(missing, top.get()), "Unsupported attribute",
                 "This object does not have an attribute named \"zz\".", R(1, 4));
}

TEST(TraversalTest, ShapeOperations) {
  EXPECT_TRUE(Traversal().IsRelative());
  // An empty traversal has no first or last step to take a range from, so it gives the zero range.
  EXPECT_EQ(Traversal().SourceRange(), Range{});
  EXPECT_TRUE(Traversal({Attr("a", R(0, 2))}).IsRelative());
  const Traversal t({Root("a", R(0, 1)), Attr("b", R(1, 3)), Idx(value::NumberIntVal(0), R(3, 6))});
  EXPECT_FALSE(t.IsRelative());
  EXPECT_EQ(t.RootName(), "a");
  // The range joins the start of the first step, byte 0, to the end of the last one, byte 6.
  EXPECT_EQ(t.SourceRange(), R(0, 6));
  const TraversalSplit split = t.SimpleSplit();
  EXPECT_EQ(split.Abs.size(), 1u);
  EXPECT_EQ(split.Rel.size(), 2u);
  EXPECT_TRUE(split.Rel.IsRelative());
  // Joining restores all three steps: one from Abs and two from Rel.
  EXPECT_EQ(split.Join().size(), 3u);
}

using TraverseDeathTest = ::testing::Test;

TEST_F(TraverseDeathTest, MisuseAborts) {
  // In this style each death test statement runs in a freshly started copy of the test program
  // instead of straight after a fork, which matters in a program that also starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Traversal rel({Attr("a", R(0, 2))});
  const Traversal abs = Ref("a");
  // The context is null as well, yet the abort is expected and not a diagnostic, so the shape of
  // the traversal has to be tested first.
  EXPECT_DEATH((void)TraverseAbs(rel, nullptr), "can't use TraverseAbs on a relative traversal");
  // An empty traversal counts as relative and must abort too, before its first step is read.
  EXPECT_DEATH((void)TraverseAbs(Traversal(), nullptr),
               "can't use TraverseAbs on a relative traversal");
  EXPECT_DEATH((void)TraverseRel(abs, value::True()),
               "can't use TraverseRel on an absolute traversal");
  // Root and splat steps are handed to TraversalStep directly, because TraverseAbs takes the root
  // step off before it applies any.
  EXPECT_DEATH((void)TraversalStep(abs[0], value::True()), "Cannot traverse an absolute traversal");
  const Traverser splat = TraverseSplat{Traversal(), R(0, 3)};
  EXPECT_DEATH((void)TraversalStep(splat, value::True()), "TraverseSplat not yet implemented");
  EXPECT_DEATH((void)Traversal().RootName(), "can't use RootName on a relative traversal");
  EXPECT_DEATH(Traversal().SimpleSplit(), "can't use SimpleSplit on a relative traversal");
}

// One parent context shared by several threads, each evaluating in a child of its own.
TEST(TraverseConcurrencyTest, SharedParentDistinctChildren) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  const TypedValue person = Obj({{"name", value::StringVal("ann")},
                                 {"tags", List({value::StringVal("x"), value::StringVal("y")})}});
  // The parent is held as const: the threads only read it and derive children from it, and each
  // writes variables into its own child alone.
  std::shared_ptr<const EvalContext> parent =
      TopWith({{"input", person}, {"local", value::NumberIntVal(1).Mark(value::SensitiveMark())}});
  // Threads only count their failures; the one expectation runs on the main thread once all of
  // them have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while threads are starting. The rest is
    // captured by reference and stays alive until the join below.
    threads.emplace_back([&, i] {
      auto child = parent->NewChild();
      child->Variables = EvalContext::VariableMap{{"each", value::NumberIntVal(i)}};
      const Traversal name({Root("input", R(0, 5)), Attr("name", R(5, 10))});
      // Even threads read tags[0], "x", and odd ones tags[1], "y"; thread 3, for example, expects
      // "y". A result that leaked between threads could therefore show up as a wrong value.
      const Traversal tag({Root("input", R(0, 5)), Attr("tags", R(5, 10)),
                           Idx(value::NumberIntVal(i % 2), R(10, 13))});
      const TypedValue wantTag = value::StringVal(i % 2 == 0 ? "x" : "y");
      for (int round = 0; round < kRounds; ++round) {
        auto inner = child->NewChild();  // a per-round child, as a `for` expression makes
        // inner has no map, so each is found one level up in the thread's own child and must equal
        // i, while input and local are found two levels up in the shared parent.
        bool ok = TraverseAbs(Ref("each"), inner.get()).Value.RawEquals(value::NumberIntVal(i));
        ok = ok && TraverseAbs(name, inner.get()).Value.RawEquals(value::StringVal("ann"));
        ok = ok && TraverseAbs(tag, inner.get()).Value.RawEquals(wantTag);
        ok = ok && TraverseAbs(Ref("local"), inner.get()).Value.HasMark(value::SensitiveMark());
        // A miss also runs the suggestion search, which reads the variable names of the whole
        // chain, the shared parent included.
        ValueResult miss = TraverseAbs(Ref("inptu"), inner.get());
        ok = ok && miss.Diags.size() == 1 &&
             miss.Diags[0]->Detail ==
                 "There is no variable named \"inptu\". Did you mean \"input\"?";
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  // Joining comes before the count is read and before the captured locals go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ovpolicy::vyr
