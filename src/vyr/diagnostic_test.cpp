/*
 * Checks the texts, sharing and copying of diagnostic lists, then the search along a diagnostic's
 * chain of extras. The list tests change a diagnostic through one list and look at it through
 * another, which tells lists that share objects from clones that do not. The chain tests build on
 * the small extras declared midway: plain ones that end a chain, and wrappers that hold the next
 * link.
 */
#include "vyr/diagnostic.h"

#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::vyr {
namespace {

// Prints as "a.vyr:3,5-9", from the first two numbers of each Pos; the third does not appear.
const Range kSubject{"a.vyr", Pos{3, 5, 20}, Pos{3, 9, 24}};

TEST(DiagnosticTest, ErrorText) {
  const Diagnostic d(DiagError, "Unknown variable", "There is no variable named \"x\".", kSubject);
  EXPECT_EQ(d.Error(), "a.vyr:3,5-9: Unknown variable; There is no variable named \"x\".");
  // With neither subject nor detail, the text still has both separators and so ends in "; ".
  const Diagnostic nowhere(DiagWarning, "Odd", "");
  EXPECT_EQ(nowhere.Error(), "<nil>: Odd; ");
}

TEST(DiagnosticsTest, ErrorTextOfList) {
  Diagnostics list;
  EXPECT_EQ(list.Error(), "no diagnostics");
  list.Append(MakeDiagnostic(DiagError, "First", "One.", kSubject));
  EXPECT_EQ(list.Error(), "a.vyr:3,5-9: First; One.");
  // This overload takes the diagnostic by value and wraps it in a new shared object.
  list.Append(Diagnostic(DiagWarning, "Second", "Two."));
  EXPECT_EQ(list.Error(), "a.vyr:3,5-9: First; One., and 1 other diagnostic(s)");
  list.Append(MakeDiagnostic(DiagError, "Third", "Three."));
  EXPECT_EQ(list.Error(), "a.vyr:3,5-9: First; One., and 2 other diagnostic(s)");
}

TEST(DiagnosticsTest, HasErrorsAndErrs) {
  // An unset severity is no error either: HasErrors looks for Error itself, not for whatever is
  // not a warning.
  Diagnostics warnings{MakeDiagnostic(DiagWarning, "W1", ""), MakeDiagnostic(DiagWarning, "W2", ""),
                       MakeDiagnostic(DiagInvalid, "Unset", "")};
  EXPECT_FALSE(warnings.HasErrors());
  EXPECT_TRUE(warnings.Errs().empty());

  Diagnostics mixed = warnings;
  // Append returns the list, so the calls chain and the diagnostics keep their written order.
  mixed.Append(MakeDiagnostic(DiagError, "E1", "a.", kSubject))
      .Append(MakeDiagnostic(DiagWarning, "W3", ""))
      .Append(MakeDiagnostic(DiagError, "E2", "b."));
  EXPECT_TRUE(mixed.HasErrors());
  const auto errs = mixed.Errs();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0]->Error(), "a.vyr:3,5-9: E1; a.");
  EXPECT_EQ(errs[1]->Error(), "<nil>: E2; b.");
  // The earlier copy is unaffected by appends to the later one.
  EXPECT_EQ(warnings.size(), 3u);
}

TEST(DiagnosticsTest, ExtendKeepsOrderAndSharesDiagnostics) {
  Diagnostics a{MakeDiagnostic(DiagError, "A", "")};
  Diagnostics b{MakeDiagnostic(DiagWarning, "B1", ""), MakeDiagnostic(DiagError, "B2", "")};
  a.Extend(b);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]->Summary, "A");
  EXPECT_EQ(a[1]->Summary, "B1");
  EXPECT_EQ(a[2]->Summary, "B2");
  // One diagnostic in two lists: a change through one is seen through the other.
  b[0]->Detail = "changed.";
  EXPECT_EQ(a[1]->Detail, "changed.");
  // Extending a list with itself doubles it.
  b.Extend(b);
  ASSERT_EQ(b.size(), 4u);
  // The list is now B1, B2, B1, B2, with the same two objects listed twice and not copied.
  EXPECT_EQ(b[2], b[0]);
}

TEST(DiagnosticsTest, CloneIsDeep) {
  Diagnostics original{MakeDiagnostic(DiagError, "A", "x.", kSubject)};
  Diagnostics copy = original.Clone();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_NE(copy[0], original[0]);
  EXPECT_EQ(copy[0]->Error(), original[0]->Error());
  copy[0]->Summary = "B";
  // The subject is stored inside the diagnostic and not behind a pointer, so the clone has its own
  // and the original keeps "a.vyr".
  copy[0]->Subject->Filename = "other.vyr";
  EXPECT_EQ(original[0]->Summary, "A");
  EXPECT_EQ(original[0]->Subject->Filename, "a.vyr");
  copy.Append(MakeDiagnostic(DiagWarning, "C", ""));
  EXPECT_EQ(original.size(), 1u);
}

// Extras used by the chain tests.
class NamedExtra : public virtual ExtraValue {
 public:
  explicit NamedExtra(std::string n) : name(std::move(n)) {}
  std::string name;
};
// Adds nothing but a different dynamic type, which is what the exact-type check needs.
class DerivedNamedExtra : public NamedExtra {
 public:
  using NamedExtra::NamedExtra;
};
// One link of a chain: it gives out the extra it holds, and the search goes on from there.
class Wrapper : public DiagnosticExtraUnwrapper {
 public:
  explicit Wrapper(ExtraPtr inner) : inner_(std::move(inner)) {}
  ExtraPtr UnwrapDiagnosticExtra() const override { return inner_; }

 private:
  ExtraPtr inner_;
};
// An interface that extras may implement.
class Labelled : public virtual ExtraValue {
 public:
  virtual std::string Label() const = 0;
};
// A wrapper that also implements the interface: it matches before the chain goes on.
class LabelledWrapper : public Labelled, public DiagnosticExtraUnwrapper {
 public:
  LabelledWrapper(std::string label, ExtraPtr inner)
      : label_(std::move(label)), inner_(std::move(inner)) {}
  std::string Label() const override { return label_; }
  ExtraPtr UnwrapDiagnosticExtra() const override { return inner_; }

 private:
  std::string label_;
  ExtraPtr inner_;
};

TEST(DiagnosticExtraTest, WalksTheChain) {
  Diagnostic d(DiagError, "S", "");
  EXPECT_EQ(DiagnosticExtra<NamedExtra>(d), nullptr);  // no extra

  // Two wrappers lie above the named extra, so the search has to unwrap twice to reach it.
  d.Extra =
      std::make_shared<Wrapper>(std::make_shared<Wrapper>(std::make_shared<NamedExtra>("deep")));
  auto found = DiagnosticExtra<NamedExtra>(d);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "deep");

  // Another kind that is no wrapper ends the walk.
  d.Extra = std::make_shared<DerivedNamedExtra>("derived");
  EXPECT_EQ(DiagnosticExtra<Wrapper>(d), nullptr);
  // A concrete kind matches the exact dynamic type only.
  EXPECT_EQ(DiagnosticExtra<NamedExtra>(d), nullptr);
  EXPECT_NE(DiagnosticExtra<DerivedNamedExtra>(d), nullptr);

  // The wrapper itself can be the wanted kind.
  d.Extra = std::make_shared<Wrapper>(std::make_shared<NamedExtra>("x"));
  EXPECT_NE(DiagnosticExtra<Wrapper>(d), nullptr);
}

TEST(DiagnosticExtraTest, InterfacesAndNewestFirst) {
  Diagnostic d(DiagError, "S", "");
  d.Extra = std::make_shared<LabelledWrapper>(
      "outer", std::make_shared<LabelledWrapper>("inner", std::make_shared<NamedExtra>("leaf")));
  // Both wrappers implement Labelled, and the outermost one wins. The interface is abstract, so no
  // object has it as its exact type and it has to be matched as a base.
  auto labelled = DiagnosticExtra<Labelled>(d);
  ASSERT_NE(labelled, nullptr);
  EXPECT_EQ(labelled->Label(), "outer");
  // NamedExtra matches neither wrapper, so this search passes "outer" and "inner" before it finds
  // the leaf.
  auto leaf = DiagnosticExtra<NamedExtra>(d);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->name, "leaf");
  EXPECT_NE(DiagnosticExtra<DiagnosticExtraUnwrapper>(d), nullptr);
}

TEST(DiagnosticExtraTest, NestedDiagnosticAndLongChain) {
  Diagnostic outer(DiagError, "Outer", "");
  auto inner = MakeDiagnostic(DiagError, "Inner", "");
  // A diagnostic is itself an extra value and can therefore be the end of a chain.
  ExtraPtr chain = inner;
  // Each round wraps the chain so far, leaving the inner diagnostic 10000 links down; a search
  // that recursed once per link would need as many stack frames.
  for (int i = 0; i < 10000; ++i) chain = std::make_shared<Wrapper>(chain);
  outer.Extra = chain;
  auto found = DiagnosticExtra<Diagnostic>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Summary, "Inner");
  // Unwind the chain iteratively so the test's own teardown does not recurse deeply.
  outer.Extra = nullptr;
  // Moving `chain` to the next link before `w` lets go of the current wrapper keeps the rest
  // alive, so one wrapper is destroyed per round. The cast fails at the inner diagnostic, which
  // ends the loop.
  while (chain) {
    auto w = std::dynamic_pointer_cast<const Wrapper>(chain);
    if (!w) break;
    ExtraPtr next = w->UnwrapDiagnosticExtra();
    chain = next;
  }
}

}  // namespace
}  // namespace ovpolicy::vyr
