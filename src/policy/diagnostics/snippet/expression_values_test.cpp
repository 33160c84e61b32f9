/*
 * Parses small expressions, hangs each on a hand-made diagnostic together with an evaluation
 * context, and compares the paths and values that `BuildExpressionValues` reads back. The
 * expressions are parsed but not evaluated as a whole, so a case may freely mix references that
 * resolve with ones that fail.
 */
#include "policy/diagnostics/snippet/expression_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/lang/sensitive.h"
#include "value/error.h"
#include "value/value.h"
#include "vyr/eval_context.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::diagnostics::snippet {
namespace {

using value::TypedValue;

// Unwraps a fallible builder result so that object, map and list calls can nest in one another's
// arguments; an error is recorded as a test failure.
TypedValue Must(value::Expected<TypedValue> v) {
  EXPECT_TRUE(v.has_value());
  return *v;
}

// Just syntax errors are checked here: a reference to an unknown name parses well and fails later,
// when the variables are resolved. `ctx` may be null.
vyr::DiagnosticPtr DiagFor(std::string_view src, vyr::EvalContextPtr ctx) {
  auto parsed = vyr::vyrsyntax::ParseExpression(src, "cond.policy.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  auto diag = vyr::MakeDiagnostic(vyr::DiagError, "Boom", "");
  diag->Expression = parsed.Expr;
  diag->EvalContext = std::move(ctx);
  return diag;
}

// Marks sit at two depths: `region` is marked itself, while `creds` holds a marked `token` beside
// an unmarked `user`. There is no `local` root and `ports` has two elements, which the cases with
// failing references rely on.
vyr::EvalContextPtr Context() {
  const TypedValue secret = value::StringVal("eu-west-1").Mark(lang::Sensitive());
  vyr::EvalContext::VariableMap vars;
  vars["input"] = Must(value::ObjectVal({
      {"region", secret},
      {"creds", Must(value::ObjectVal({{"user", value::StringVal("u")},
                                       {"token", value::StringVal("t").Mark(lang::Sensitive())}}))},
      {"count", value::NumberIntVal(3)},
  }));
  vars["attrs"] = Must(value::ObjectVal({
      {"size", value::StringVal("big")},
      {"tags", Must(value::MapVal({{"env", value::StringVal("prod")}}))},
      {"ports", Must(value::ListVal({value::NumberIntVal(80), value::NumberIntVal(443)}))},
  }));
  return vyr::EvalContext::New(std::move(vars));
}

TEST(BuildExpressionValuesTest, Table) {
  // Spelled out instead of taken from the `lang` constant, so a change to the displayed wording
  // fails the test.
  const TypedValue hidden = value::StringVal("(sensitive value)");
  const value::ValuePath root;
  struct Want {
    value::ValuePath path;
    TypedValue value;
  };
  struct Case {
    const char* name;
    std::string src;
    std::vector<Want> want;
  };
  // Wanted entries follow source order. In the list case five references give two entries:
  // `local.missing`, `attrs.nope` and `attrs.ports[7]` drop out, and `input.count` stays twice.
  const std::vector<Case> cases = {
      {"sensitive input is hidden",
       "input.region == attrs.size",
       {{root.GetAttr("input").GetAttr("region"), hidden},
        {root.GetAttr("attrs").GetAttr("size"), value::StringVal("big")}}},
      {"a mark nested in the value hides the whole value",
       "input.creds",
       {{root.GetAttr("input").GetAttr("creds"), hidden}}},
      {"plain attribute of an object with a sensitive sibling",
       "input.creds.user",
       {{root.GetAttr("input").GetAttr("creds").GetAttr("user"), value::StringVal("u")}}},
      {"index steps keep their keys",
       "attrs.tags[\"env\"] != attrs.ports[1]",
       {{root.GetAttr("attrs").GetAttr("tags").Index(value::StringVal("env")),
         value::StringVal("prod")},
        {root.GetAttr("attrs").GetAttr("ports").Index(value::NumberIntVal(1)),
         value::NumberIntVal(443)}}},
      {"unresolvable references are left out, duplicates kept",
       "[local.missing, input.count, attrs.nope, input.count, attrs.ports[7]]",
       {{root.GetAttr("input").GetAttr("count"), value::NumberIntVal(3)},
        {root.GetAttr("input").GetAttr("count"), value::NumberIntVal(3)}}},
      {"literal without variables", "1 + 2", {}},
  };
  const vyr::EvalContextPtr ctx = Context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BuildExpressionValues(*DiagFor(c.src, ctx));
    // Has to stop the test on a mismatch, because the loop below indexes `c.want` by positions in
    // `got`.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Path, c.want[i].path) << got[i].Path.DebugString();
      EXPECT_TRUE(got[i].Value.RawEquals(c.want[i].value)) << got[i].Value.DebugString();
    }
  }
}

// The first diagnostic returns early for lack of an expression; the second has two references, and
// both are dropped.
TEST(BuildExpressionValuesTest, NothingWithoutExpressionOrContext) {
  vyr::Diagnostic bare(vyr::DiagError, "Boom", "");
  EXPECT_TRUE(BuildExpressionValues(bare).empty());
  // Without an evaluation context every reference fails to resolve.
  EXPECT_TRUE(BuildExpressionValues(*DiagFor("input.count + attrs.ports[0]", nullptr)).empty());
}

}  // namespace
}  // namespace ovpolicy::policy::diagnostics::snippet
