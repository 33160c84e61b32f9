/*
 * Follows inputs from their sources to the context in which they are published. The resolver tests
 * fix the order of the sources and check that the first one with a value wins. The expression
 * tests run nodes against an EvaluationData, read the published values back through the set's
 * context, and close the data last to see which diagnostics were collected. Small helpers build
 * the expressions, file records, input maps and environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "policy/lang/sensitive.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/input_source.h"
#include "value/value.h"
#include "vyr/pos.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime {
namespace {

// A parse error is recorded as a test failure but does not stop the test. The file name "t.vyr"
// and the initial position show up again in the span attributes test.
vyr::ExpressionPtr Expr(std::string_view text) {
  auto parsed = vyr::vyrsyntax::ParseExpression(std::string(text), "t.vyr", vyr::kInitialPos);
  EXPECT_TRUE(parsed.Diags.empty()) << parsed.Diags.Error();
  return parsed.Expr;
}

// SetFile("set-a") describes the file "set-a/a.policy.vyr" in the directory "set-a"; the tests use
// that directory to fetch the set's data.
framework::File SetFile(std::string dir) {
  return framework::File{dir + "/a.policy.vyr", "a.policy.vyr", nullptr, {}, "", dir};
}

// A name listed twice keeps its last text, since each entry is assigned over the one before.
std::shared_ptr<const InputMap> Inputs(std::vector<std::pair<std::string, std::string>> texts) {
  auto m = std::make_shared<InputMap>();
  for (auto& [name, text] : texts) (*m)[name] = std::make_shared<lang::StringInput>(text);
  return m;
}

// The variables are set here, before any thread of this test runs, and removed again.
class EnvVar {
 public:
  EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    // The final 1 makes setenv overwrite a variable that already exists.
    setenv(name_.c_str(), value.c_str(), 1);
  }
  // Removes the variable instead of restoring an earlier value, so use names that nothing else in
  // the process needs.
  ~EnvVar() { unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

// What the engine does when it builds an input: resolve by name, then prepare.
value::TypedValue Resolved(const InputResolver& resolver, const InputExpression& in) {
  InputPtr given = resolver.Resolve(in.Address.Input.Name);
  // Without a source value PrepareInput is not called at all, so a default or a null error never
  // shows up through this helper.
  if (!given) return InvalidValue();
  vyr::ValueResult r = in.PrepareInput(given.get());
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  return r.Value;
}

TEST(InputResolverTest, StandardSourcesInPriorityOrder) {
  InputResolver r = NewStandardInputResolverWithGlobalInputs(nullptr, nullptr);
  std::vector<std::string> names;
  for (const auto& s : r.Sources())
    names.push_back(s->Name() + "=" + std::to_string(s->Priority()));
  EXPECT_EQ(names, (std::vector<std::string>{"PolicySetMetadata=100", "GlobalInputs=75",
                                             "EnvironmentVariable=50", "DefaultValue=0"}));
  // With both maps null and no such variable set, each source returns null and so does the
  // resolver.
  EXPECT_EQ(r.Resolve("ovpolicy_runtime_test_unset"), nullptr);
}

TEST(InputResolverTest, EnvironmentVariableOfExactlyTheInputsName) {
  EnvVar region("ovpolicy_rt_region", "eu-west");
  EnvVar empty("ovpolicy_rt_empty", "");
  // Set under a longer name, so the lookup of "ovpolicy_rt_other" has to miss it.
  EnvVar prefixed("OVPOLICY_INPUT_ovpolicy_rt_other", "prefixed");
  InputExpression regionIn(addrs::Input("ovpolicy_rt_region").Absolute(SetFile("policies")), {});
  regionIn.Type = Expr("string");
  InputExpression emptyIn(addrs::Input("ovpolicy_rt_empty").Absolute(SetFile("policies")), {});
  emptyIn.Type = Expr("string");
  InputExpression otherIn(addrs::Input("ovpolicy_rt_other").Absolute(SetFile("policies")), {});

  InputResolver plain = NewStandardInputResolverWithGlobalInputs(nullptr, nullptr);
  EXPECT_TRUE(Resolved(plain, regionIn).RawEquals(value::StringVal("eu-west")));
  // A variable set to the empty text counts as given and becomes an empty string, not a missing
  // input.
  EXPECT_TRUE(Resolved(plain, emptyIn).RawEquals(value::StringVal("")));
  EXPECT_TRUE(IsInvalid(Resolved(plain, otherIn)));  // the engine reads no prefix

  InputResolver global =
      NewStandardInputResolverWithGlobalInputs(nullptr, Inputs({{"ovpolicy_rt_region", "global"}}));
  // The environment still holds "eu-west" for this name; the global map wins with priority 75 over
  // 50.
  EXPECT_TRUE(Resolved(global, regionIn).RawEquals(value::StringVal("global")));
  InputResolver set = NewStandardInputResolverWithGlobalInputs(
      Inputs({{"ovpolicy_rt_region", "set"}}), Inputs({{"ovpolicy_rt_region", "global"}}));
  // Now three sources know the name, and the set's own map wins with priority 100.
  EXPECT_TRUE(Resolved(set, regionIn).RawEquals(value::StringVal("set")));
}

TEST(InputResolverTest, EmptyVariableIsAnInputThatANumberCannotRead) {
  EnvVar empty("ovpolicy_rt_count", "");
  InputExpression count(addrs::Input("ovpolicy_rt_count").Absolute(SetFile("policies")), {});
  count.Type = Expr("number");
  InputPtr given =
      NewStandardInputResolverWithGlobalInputs(nullptr, nullptr).Resolve("ovpolicy_rt_count");
  // Needed for the right failure: a null pointer would make PrepareInput fail on a null value, and
  // the expectations below would hold without the empty text ever being read.
  ASSERT_NE(given, nullptr);
  vyr::ValueResult r = count.PrepareInput(given.get());
  EXPECT_TRUE(IsInvalid(r.Value));
  EXPECT_TRUE(r.Diags.HasErrors());
}

TEST(InputResolverTest, SortsByDescendingPriority) {
  class Fixed final : public InputSource {
   public:
    Fixed(int p, std::string text) : p_(p), text_(std::move(text)) {}
    InputPtr LoadInput(std::string_view) const override {
      // An empty text stands for a source that has nothing to give; the requested name is ignored.
      return text_.empty() ? nullptr : std::make_shared<lang::StringInput>(text_);
    }
    std::string Name() const override { return text_; }
    int Priority() const override { return p_; }

   private:
    int p_;
    std::string text_;
  };
  // Passed as 1, 9, 5 and asked as 9, 5, 1. The source with priority 9 gives null, so 5 answers
  // with "high" before "low" is reached.
  InputResolver r({std::make_shared<Fixed>(1, "low"), std::make_shared<Fixed>(9, ""),
                   std::make_shared<Fixed>(5, "high")});
  auto got = r.Resolve("x");
  ASSERT_NE(got, nullptr);
  // A cast to a reference throws std::bad_cast if the input is of another type, which fails the
  // test.
  EXPECT_EQ(dynamic_cast<const lang::StringInput&>(*got).Value, "high");
}

// An evaluation input serves the inputs of its name in every set and beats the value the
// engine resolved; without one, a sensitive input's resolved value is marked.
TEST(InputExpressionTest, EvaluationInputWinsInEverySet) {
  InputExpression a(addrs::Input("region").Absolute(SetFile("set-a")), {});
  // This stored value must lose to the evaluation input, while the second node has no stored value
  // at all.
  a.Value = value::StringVal("built");
  a.Type = Expr("string");
  InputExpression b(addrs::Input("region").Absolute(SetFile("set-b")), {});
  b.Type = Expr("string");
  InputExpression secret(addrs::Input("token").Absolute(SetFile("set-b")), {});
  // Stored without a mark, and no evaluation input is called "token", so the mark found later can
  // only come from Execute reusing the stored value.
  secret.Value = value::StringVal("t0k3n");
  secret.Sensitive = true;

  EvaluationOptions opts;
  opts.Inputs = Inputs({{"region", "given"}});
  EvaluationData data(std::move(opts));
  for (const InputExpression* in : {&a, &b, &secret}) {
    EXPECT_FALSE(in->Execute(trace::Context(), &data).has_value());
  }
  for (const char* dir : {"set-a", "set-b"}) {
    // Asking for the same directory again has to return the data whose context Execute wrote to.
    auto [v, found] = data.GetFileData(trace::Context(), dir)
                          .Data->GetContext()
                          .GetReference(addrs::Input("region"));
    EXPECT_TRUE(found);
    EXPECT_TRUE(v.RawEquals(value::StringVal("given"))) << dir;
  }
  auto [t, found] = data.GetFileData(trace::Context(), "set-b")
                        .Data->GetContext()
                        .GetReference(addrs::Input("token"));
  EXPECT_TRUE(found);
  EXPECT_TRUE(t.HasMark(lang::Sensitive()));
  // No node added a diagnostic, so closing the data yields no details.
  EXPECT_TRUE(data.CloseWithDetails().empty());
}

TEST(InputExpressionTest, FailureIsStoredAsInvalidAndReportedTagged) {
  framework::File file = SetFile("policies");
  file.PolicySetName = "base";
  // It has no value, type or default and is not nullable, so preparation starts from null and
  // stops at the null check.
  InputExpression region(addrs::Input("region").Absolute(file),
                         vyr::Range{"v.vyr", {1, 1, 0}, {1, 7, 6}});
  EvaluationData data(EvaluationOptions{});
  // A failed preparation is not an error of Execute; it shows only in the stored value and the
  // diagnostics.
  EXPECT_FALSE(region.Execute(trace::Context(), &data).has_value());
  auto [v, found] = data.GetFileData(trace::Context(), "policies")
                        .Data->GetContext()
                        .GetReference(addrs::Input("region"));
  EXPECT_TRUE(found);
  EXPECT_TRUE(IsInvalid(v));
  auto details = data.CloseWithDetails();
  ASSERT_EQ(details.size(), 1u);
  // The diagnostic is filed under the shared file address, not under the address of the input.
  EXPECT_EQ(details[0].Address, "system.file");
  EXPECT_EQ(details[0].Result, types::EvaluateResult::Error);
  ASSERT_EQ(details[0].Diagnostics.size(), 1u);
  const vyr::Diagnostic& d = *details[0].Diagnostics[0];
  EXPECT_EQ(d.Summary, "Null input value");
  EXPECT_EQ(diagnostics::EvaluateResultSingle(d), types::EvaluateResult::Error);
  auto meta = vyr::DiagnosticExtra<diagnostics::PolicySetMeta>(d);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->Name, "base");
  EXPECT_EQ(meta->Path, "policies");
}

TEST(InputExpressionTest, SpanAttributes) {
  InputExpression in(addrs::Input("region").Absolute(SetFile("policies")), {});
  in.Nullable = true;
  in.Type = Expr("string");
  using A = std::vector<trace::Attribute>;
  // The order of the attributes matters in this comparison. There is no default expression, so no
  // default source attributes may appear.
  EXPECT_EQ(in.SpanAttributes(), (A{{"policy.node.address", std::string("policies:input.region")},
                                    {"policy.node.kind.short", std::string("input")},
                                    {"policy.input.name", std::string("region")},
                                    {"policy.input.nullable", true},
                                    {"policy.input.sensitive", false},
                                    {"policy.input.type.source.file", std::string("t.vyr")},
                                    {"policy.input.type.source.line", std::int64_t{1}},
                                    {"policy.input.type.source.column", std::int64_t{1}}}));
}

}  // namespace
}  // namespace ovpolicy::policy::runtime
