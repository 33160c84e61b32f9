/*
 * Checks the diagnostic builder together with the extras it chains onto a diagnostic. Helpers
 * produce a diagnostic that already carries an extra of the language, and list the types along a
 * chain so that its order can be compared as text. The tests cover the order of wrapping, the
 * merging of evaluation results, severities and formatted text, and the rule that raising a result
 * on a copy leaves the shared original untouched, also with two threads at work. The last ones
 * build chains by hand to test the lookups and the wrapping on their own.
 */
#include "policy/diagnostics/builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "value/function.h"
#include "value/value.h"
#include "vyr/vyrsyntax/function_call_extra.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::diagnostics {
namespace {

using types::EvaluateResult;

// The first diagnostic of a failed call of `core::upper` in a context that provides it: it
// carries the native syntax's function-call extra, which wraps nothing.
vyr::DiagnosticPtr FailedCall() {
  // The function is declared with one string parameter, so the call below passes the argument
  // checks and fails only inside the implementation.
  value::FunctionSpec spec;
  value::Parameter p;
  p.Name = "str";
  p.Type = value::ValueType::String();
  spec.Params.push_back(p);
  spec.ReturnType = value::StaticReturnType(value::ValueType::String());
  spec.Impl = [](std::span<const value::TypedValue>, const value::ValueType&,
                 const value::CallInfo&) -> value::Expected<value::TypedValue, value::CallError> {
    return value::CallError::Plain("boom");
  };
  auto ctx = vyr::EvalContext::New(
      vyr::EvalContext::VariableMap{},
      vyr::EvalContext::FunctionMap{{"core::upper", value::Function::Make(std::move(spec))}});
  auto parsed = vyr::vyrsyntax::ParseExpression("core::upper(\"a\")", "f.vyr", vyr::kInitialPos);
  vyr::ValueResult r = parsed.Expr->Value(ctx.get());
  EXPECT_EQ(r.Diags.size(), 1u);
  // The expectation above does not stop the function, so an empty list still needs a value to
  // return; a substitute avoids indexing past the end, and the test has failed by then anyway.
  return r.Diags.empty() ? vyr::MakeDiagnostic(vyr::DiagError, "none", "") : r.Diags[0];
}

// The dynamic types along a diagnostic's extra chain, outermost first.
std::vector<std::string> ChainOf(const vyr::Diagnostic& diag) {
  // Walks by dynamic type rather than through the lookups under test, so a fault in those cannot
  // hide a wrong chain.
  std::vector<std::string> out;
  vyr::ExtraPtr at = diag.Extra;
  while (at != nullptr) {
    if (dynamic_cast<const PolicySetMeta*>(at.get())) {
      out.push_back("PolicySetMeta");
    } else if (dynamic_cast<const Result*>(at.get())) {
      out.push_back("Result");
    } else if (dynamic_cast<const Attribute*>(at.get())) {
      out.push_back("Attribute");
    } else if (dynamic_cast<const vyr::vyrsyntax::FunctionCallDiagExtra*>(at.get())) {
      out.push_back("FunctionCall");
    } else {
      // An unexpected extra shows up as "?" in the comparison instead of being dropped silently.
      out.push_back("?");
    }
    const auto* unwrap = dynamic_cast<const vyr::DiagnosticExtraUnwrapper*>(at.get());
    // An extra that is no unwrapper ends the chain, as the function-call extra does.
    at = unwrap ? unwrap->UnwrapDiagnosticExtra() : nullptr;
  }
  return out;
}

// The last two values are the policy-set name and directory, which the tests look for in the
// extra.
runtime::framework::File PolicyFile() {
  return runtime::framework::File{
      "policies/a.policy.vyr", "a.policy.vyr", nullptr, std::nullopt, "baseline", "policies"};
}

TEST(DiagnosticBuilderTest, ExtrasChainNewestOutermost) {
  auto diag = FailedCall();
  // The chain starts with one extra, so the test also shows that the builder wraps what it finds
  // instead of replacing it.
  ASSERT_EQ(ChainOf(*diag), std::vector<std::string>{"FunctionCall"});
  const runtime::framework::File file = PolicyFile();
  const value::ValuePath path = value::ValuePath().GetAttr("tags").Index(value::StringVal("env"));

  auto built = ForDiagnostic(diag)
                   .WithPolicySetInfo(&file)
                   .WithEvaluateResult(EvaluateResult::Error)
                   .WithAttribute(path)
                   .Build();
  // The builder works on the diagnostic it was given, so the built pointer and the original are
  // the same object.
  EXPECT_EQ(built.get(), diag.get());
  // The reverse of the call order: each call puts its extra around the chain so far, and the
  // function-call extra stays innermost.
  EXPECT_EQ(ChainOf(*diag),
            (std::vector<std::string>{"Attribute", "Result", "PolicySetMeta", "FunctionCall"}));

  auto meta = vyr::DiagnosticExtra<PolicySetMeta>(*diag);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->Name, "baseline");
  EXPECT_EQ(meta->Path, "policies");
  EXPECT_EQ(EvaluateResultSingle(*diag), EvaluateResult::Error);
  EXPECT_TRUE(HasEvaluateResult(*diag));
  EXPECT_EQ(EvaluateResultOf(*diag), std::optional(EvaluateResult::Error));
  ASSERT_TRUE(GetAttribute(*diag).has_value());
  EXPECT_EQ(*GetAttribute(*diag), path);
  // The lookup has to pass three of the builder's wrappers to reach the extra that was there
  // first.
  auto call = vyr::DiagnosticExtra<vyr::vyrsyntax::FunctionCallDiagExtra>(*diag);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->CalledFunctionName(), "core::upper");
  // Interfaces are found too: the outermost wrapper is the first `Wrapper`.
  auto wrapper = vyr::DiagnosticExtra<Wrapper>(*diag);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_NE(dynamic_cast<const Attribute*>(wrapper.get()), nullptr);
}

// Every sequence must end in Error, wherever Error stands in it. In the third, Allow is raised to
// Error, and the later Unknown does not lower it.
TEST(DiagnosticBuilderTest, EvaluateResultKeepsTheWorst) {
  const std::vector<std::vector<EvaluateResult>> sequences = {
      {EvaluateResult::Deny, EvaluateResult::Error},
      {EvaluateResult::Error, EvaluateResult::Deny},
      {EvaluateResult::Allow, EvaluateResult::Error, EvaluateResult::Unknown},
  };
  for (const auto& seq : sequences) {
    DiagnosticBuilder b = Error("Boom");
    for (EvaluateResult r : seq) b.WithEvaluateResult(r);
    auto diag = b.Build();
    // One entry, though several results were given: later calls merge into the existing extra and
    // do not stack another.
    EXPECT_EQ(ChainOf(*diag), std::vector<std::string>{"Result"});
    EXPECT_EQ(EvaluateResultSingle(*diag), EvaluateResult::Error);
  }
}

// With no result on the chain, one lookup falls back to Deny while the optional one returns
// nothing, so a caller who must tell a missing result from a real Deny needs the second, or the
// check for its presence.
TEST(DiagnosticBuilderTest, Defaults) {
  auto plain = Error("Boom").Build();
  EXPECT_FALSE(HasEvaluateResult(*plain));
  EXPECT_EQ(EvaluateResultSingle(*plain), EvaluateResult::Deny);
  EXPECT_EQ(EvaluateResultOf(*plain), std::nullopt);
  EXPECT_FALSE(GetAttribute(*plain).has_value());

  auto noFile = Warning("Careful").WithPolicySetInfo(nullptr).WithAttribute(std::nullopt).Build();
  // Neither call had anything to record, so no empty extra is left behind.
  EXPECT_EQ(noFile->Extra, nullptr);
  EXPECT_EQ(vyr::DiagnosticExtra<PolicySetMeta>(*noFile), nullptr);

  // A file without a policy-set name gives an empty name.
  runtime::framework::File file = PolicyFile();
  file.PolicySetName.clear();
  auto unnamed = Error("Boom").WithPolicySetInfo(&file).Build();
  auto meta = vyr::DiagnosticExtra<PolicySetMeta>(*unnamed);
  // The extra is still added, because the builder tests the file pointer and not the name.
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->Name, "");
  EXPECT_EQ(meta->Path, "policies");
}

TEST(DiagnosticBuilderTest, SeveritiesAndFields) {
  struct Case {
    // A case holds the builder itself, which keeps its diagnostic alive until the loop builds it.
    DiagnosticBuilder builder;
    vyr::DiagnosticSeverity severity;
    std::string summary;
  };
  std::vector<Case> cases = {
      {Error("Plain error"), vyr::DiagError, "Plain error"},
      {Errorf("Duplicate %s block", "input"), vyr::DiagError, "Duplicate input block"},
      {Warning("Plain warning"), vyr::DiagWarning, "Plain warning"},
      {Warningf("%d of %d", 1, 2), vyr::DiagWarning, "1 of 2"},
      {ForSeverity(vyr::DiagWarning, "Chosen"), vyr::DiagWarning, "Chosen"},
      {ForEnforcementLevelf(types::EnforcementLevel::Advisory, "Policy %q failed", "p"),
       vyr::DiagWarning, "Policy \"p\" failed"},
      {ForEnforcementLevelf(types::EnforcementLevel::Mandatory, "x"), vyr::DiagError, "x"},
      {ForEnforcementLevelf(types::EnforcementLevel::MandatoryOverridable, "y"), vyr::DiagError,
       "y"},
  };
  for (auto& c : cases) {
    auto d = c.builder.Build();
    EXPECT_EQ(d->Severity, c.severity) << c.summary;
    EXPECT_EQ(d->Summary, c.summary);
  }

  vyr::Range subject{"a.policy.vyr", {2, 3, 10}, {2, 8, 15}};
  vyr::Range context{"a.policy.vyr", {1, 1, 0}, {3, 2, 20}};
  auto ctx = vyr::EvalContext::New();
  // The expression is null while the context is set, to show that the two are stored
  // independently.
  auto d = Error("Invalid reference")
               .WithDetailf("The reference %q at %s is bad.", "var.x", subject)
               .WithSubject(subject)
               .WithContext(context)
               .WithExpression(nullptr, ctx)
               .Build();
  EXPECT_EQ(d->Detail, "The reference \"var.x\" at a.policy.vyr:2,3-8 is bad.");
  ASSERT_TRUE(d->Subject.has_value());
  EXPECT_EQ(*d->Subject, subject);
  ASSERT_TRUE(d->Context.has_value());
  EXPECT_EQ(*d->Context, context);
  EXPECT_EQ(d->EvalContext.get(), ctx.get());
  EXPECT_EQ(d->Expression, nullptr);

  vyr::Diagnostics list{Warning("first").Build()};
  // The list goes in by value, so `out` holds two diagnostics, the new one last, while `list`
  // still holds one.
  vyr::Diagnostics out = ForDiagnostic(d).Append(list);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].get(), d.get());
  EXPECT_EQ(list.size(), 1u);
}

// A diagnostic shared the way the engine shares its own: tagged once, then only copied.
vyr::DiagnosticPtr SharedTagged() {
  // A local file is enough, since the extra takes the name and directory from it and the file is
  // not needed once the builder has run. The result is added before the attribute, so the
  // attribute lies above it, and raising the result must copy both.
  const runtime::framework::File file = PolicyFile();
  return ForDiagnostic(FailedCall())
      .WithPolicySetInfo(&file)
      .WithEvaluateResult(EvaluateResult::Deny)
      .WithAttribute(value::ValuePath().GetAttr("a"))
      .Build();
}

// Guards the copy-on-write rule. If the raise wrote into the existing extra, the original would
// turn from Deny to Error along with the copy.
TEST(DiagnosticBuilderTest, RaisingACopyLeavesTheSharedChainAlone) {
  auto original = SharedTagged();
  // Holding the old head keeps it alive, so comparing addresses later cannot be fooled by a reused
  // one.
  const vyr::ExtraPtr before = original->Extra;
  // The clone is a separate diagnostic whose extra pointer leads to the same chain as the
  // original's.
  auto copy = vyr::Diagnostics{original}.Clone()[0];
  ForDiagnostic(copy).WithEvaluateResult(EvaluateResult::Error);

  EXPECT_EQ(original->Extra, before);
  EXPECT_EQ(EvaluateResultSingle(*original), EvaluateResult::Deny);
  EXPECT_EQ(EvaluateResultSingle(*copy), EvaluateResult::Error);
  // The copy keeps the chain's shape; what lies below the raised result stays shared.
  EXPECT_EQ(ChainOf(*copy), ChainOf(*original));
  // The policy-set extra lies below the result and stays shared, so both lookups give the same
  // object.
  EXPECT_EQ(vyr::DiagnosticExtra<PolicySetMeta>(*copy),
            vyr::DiagnosticExtra<PolicySetMeta>(*original));
  // The attribute lies above the result, so the copy has its own; its path must survive the
  // cloning, as the next check shows.
  EXPECT_NE(vyr::DiagnosticExtra<Attribute>(*copy), vyr::DiagnosticExtra<Attribute>(*original));
  EXPECT_EQ(*GetAttribute(*copy), value::ValuePath().GetAttr("a"));
  // A raise that changes nothing copies nothing.
  const vyr::ExtraPtr raised = copy->Extra;
  // Unknown is no worse than the Error already there, so the builder returns before it touches the
  // chain.
  ForDiagnostic(copy).WithEvaluateResult(EvaluateResult::Unknown);
  EXPECT_EQ(copy->Extra, raised);
}

// Both threads read one shared chain and raise the result from Deny to Error, so each round takes
// the copying path. A write into the shared extras would change the original or race with the
// other thread.
TEST(DiagnosticBuilderTest, EvaluationsTagCopiesOfOneSharedDiagnosticSideBySide) {
  const vyr::Diagnostics shared{SharedTagged()};
  const vyr::ExtraPtr before = shared[0]->Extra;
  const runtime::framework::File file = PolicyFile();
  std::vector<vyr::DiagnosticPtr> results(2);
  {
    // The threads are joined when this vector goes out of scope, so the checks after the block
    // read finished results.
    std::vector<std::jthread> evaluations;
    for (std::size_t i = 0; i < results.size(); ++i) {
      evaluations.emplace_back([&, i] {
        // Many rounds make it likelier that the two threads overlap.
        for (int round = 0; round < 200; ++round) {
          auto copy = shared.Clone()[0];
          ForDiagnostic(copy).WithEvaluateResult(EvaluateResult::Error).WithPolicySetInfo(&file);
          // Each thread writes only its own slot of a vector that no longer grows, so the slots
          // need no lock.
          results[i] = copy;
        }
      });
    }
  }
  EXPECT_EQ(shared[0]->Extra, before);
  EXPECT_EQ(EvaluateResultSingle(*shared[0]), EvaluateResult::Deny);
  for (const auto& r : results) {
    EXPECT_EQ(EvaluateResultSingle(*r), EvaluateResult::Error);
    // The raise keeps the old order and the policy-set call then adds a new outermost extra, so
    // that type appears twice: the new one on top and the shared one below the result.
    EXPECT_EQ(ChainOf(*r), (std::vector<std::string>{"PolicySetMeta", "Attribute", "Result",
                                                     "PolicySetMeta", "FunctionCall"}));
  }
}

// The value 7 matches no enumerator and falls out of the switch. The death test runs the statement
// in a child process, so the abort does not end the test program.
TEST(DiagnosticBuilderTest, UnknownEnforcementLevelAborts) {
  EXPECT_DEATH(ForEnforcementLevelf(static_cast<types::EnforcementLevel>(7), "x"),
               "unknown enforcement level");
}

// A wrapper of another package, which the language's lookup walks through.
class ForeignWrapper final : public vyr::DiagnosticExtraUnwrapper {
 public:
  explicit ForeignWrapper(vyr::ExtraPtr next) : next_(std::move(next)) {}
  vyr::ExtraPtr UnwrapDiagnosticExtra() const override { return next_; }

 private:
  vyr::ExtraPtr next_;
};

// An extra of this package's kind that is none of its own classes.
class OtherUnwrapper final : public Unwrapper {
 public:
  // The copy constructor carries the next link over as well, so a clone is complete even before it
  // is wrapped around something else.
  std::shared_ptr<Unwrapper> Clone() const override {
    return std::make_shared<OtherUnwrapper>(*this);
  }
};

// Runs each chain through two lookups, the package's own and the language's general one, which
// must agree. Chains that mix both kinds of wrapper matter most, because the package's own lookup
// cannot step through a foreign link as one of its kind.
TEST(AddExtraTest, ResultsAreFoundThroughEveryKindOfLink) {
  auto result = [](EvaluateResult r) {
    auto extra = std::make_shared<Result>();
    extra->EvaluateResult = r;
    return extra;
  };
  auto attribute = [](vyr::ExtraPtr next) {
    auto extra = std::make_shared<Attribute>();
    extra->Wrap(std::move(next));
    return extra;
  };
  auto other = [](vyr::ExtraPtr next) {
    auto extra = std::make_shared<OtherUnwrapper>();
    extra->Wrap(std::move(next));
    return extra;
  };
  // Taking the extra out shares its ownership, so it outlives the temporary diagnostic. Two cases
  // below use it as the end of a chain.
  const vyr::ExtraPtr call = FailedCall()->Extra;
  ASSERT_NE(call, nullptr);
  struct Case {
    const char* name;
    vyr::ExtraPtr extra;
    std::optional<EvaluateResult> want;
  };
  const Case cases[] = {
      {"none", nullptr, std::nullopt},
      {"result", result(EvaluateResult::Unknown), EvaluateResult::Unknown},
      {"through a foreign wrapper", std::make_shared<ForeignWrapper>(result(EvaluateResult::Deny)),
       EvaluateResult::Deny},
      {"through ours and a foreign wrapper",
       attribute(std::make_shared<ForeignWrapper>(result(EvaluateResult::Error))),
       EvaluateResult::Error},
      {"through another unwrapper", other(result(EvaluateResult::Allow)), EvaluateResult::Allow},
      {"the first of two", attribute(other(attribute(result(EvaluateResult::Error)))),
       EvaluateResult::Error},
      {"behind an extra that wraps nothing", call, std::nullopt},
      {"above an extra that wraps nothing", attribute(call), std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh diagnostic is made for each case, so no extra is carried over from the case before.
    vyr::Diagnostic diag(vyr::DiagError, "Boom", "");
    diag.Extra = c.extra;
    EXPECT_EQ(EvaluateResultOf(diag), c.want) << c.name;
    auto viaLookup = vyr::DiagnosticExtra<Result>(diag);
    EXPECT_EQ(viaLookup ? std::optional(viaLookup->EvaluateResult) : std::nullopt, c.want)
        << c.name;
  }
  // The temporary wrapper lives until the end of the full expression, so the reference stays valid
  // during the call.
  EXPECT_EQ(AsUnwrapper(*std::make_shared<ForeignWrapper>(nullptr)), nullptr);
  const auto ours = other(nullptr);
  // The cast must return the very object it was given, not a copy, since the builder keeps such
  // pointers while it walks.
  EXPECT_EQ(AsUnwrapper(*ours), ours.get());
  const auto attr = attribute(nullptr);
  EXPECT_EQ(AsUnwrapper(*attr), attr.get());
  // An attribute is a link but holds no result, so the two casts have to tell them apart.
  EXPECT_EQ(AsResult(*attr), nullptr);
}

// Adds two extras by hand and checks the links themselves, without the builder.
TEST(AddExtraTest, WrapsWhatWasThere) {
  vyr::Diagnostic diag(vyr::DiagError, "Boom", "");
  auto first = std::make_shared<Result>();
  first->EvaluateResult = EvaluateResult::Unknown;
  EXPECT_EQ(&AddExtra(diag, first), &diag);
  // The first extra wraps an empty chain, so its next link is null and marks the end.
  EXPECT_EQ(first->Next, nullptr);
  auto second = std::make_shared<Attribute>();
  second->Path = value::ValuePath().GetAttr("a");
  AddExtra(diag, second);
  // The casts compare both sides as pointers to the common base, which need not have the same
  // address as the derived object.
  EXPECT_EQ(diag.Extra.get(), static_cast<const vyr::ExtraValue*>(second.get()));
  EXPECT_EQ(second->Next.get(), static_cast<const vyr::ExtraValue*>(first.get()));
  // The result now sits under the attribute, so finding it takes one step along the chain.
  EXPECT_EQ(EvaluateResultSingle(diag), EvaluateResult::Unknown);
  EXPECT_EQ(EvaluateResultOf(diag), std::optional(EvaluateResult::Unknown));
  EXPECT_EQ(*GetAttribute(diag), value::ValuePath().GetAttr("a"));
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics
