// Mode mock: fits the `attrs` of a native body to the resource schemas of a scripted set of
// provider versions, as the preflight of policy test files fits a resource mock, and prints the
// fitted value and the diagnostics with their subjects narrowed into the `attrs` expression
// (without an evaluation context). `attrs` may use the unknowns of `UnknownsContext`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/mock_schemas.h"
#include "casetest/print.h"
#include "casetest/value_print.h"
#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "validate/resolved_schemas.h"
#include "value/value.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::casetest {
namespace {

namespace vl = validate;

// The context `attrs` is evaluated in: `unknown.dynamic`, `unknown.string`, `unknown.number`
// and `unknown.object` (an object with a string `name` and a bool `flag`) stand for unknowns.
std::shared_ptr<const vyr::EvalContext> UnknownsContext() {
  using value::ValueType;
  auto obj = value::ObjectVal({
      {"dynamic", value::DynamicVal()},
      {"string", value::UnknownVal(ValueType::String())},
      {"number", value::UnknownVal(ValueType::Number())},
      {"object", value::UnknownVal(ValueType::Object(
                     {{"name", ValueType::String()}, {"flag", ValueType::Bool()}}))},
  });
  return vyr::EvalContext::New(vyr::EvalContext::VariableMap{{"unknown", *obj}});
}

ModeResult RunMock(const CaseFile& file) {
  ModeResult res;
  if (file.Args.size() != 1)
    return ModeError("mode \"mock\" takes one argument, the resource type");
  test::TestContext ctx;
  if (const Section* s = file.Find("schemas")) {
    std::vector<vl::ProviderContribution> contribs;
    if (auto err = ParseMockSchemas(s->Content, contribs)) return ModeError(*err);
    ctx.Schemas = vl::NewResolvedSchemas(contribs);
  }
  const std::string src = file.Find("input")->Content;
  auto parsed = vyr::vyrsyntax::ParseConfig(src, kCaseFilename, vyr::kInitialPos);
  if (parsed.Diags.HasErrors()) return ModeError("input does not parse: " + parsed.Diags.Error());
  auto attrs = parsed.File->Body->JustAttributes();
  if (attrs.Diags.HasErrors())
    return ModeError("input is not attributes only: " + attrs.Diags.Error());
  test::configs::Resource r;
  r.Type = file.Args[0];
  // The whole input stands for the type label of the resource block.
  if (auto* body = dynamic_cast<const vyr::vyrsyntax::Body*>(parsed.File->Body.get())) {
    r.TypeLabelRange = body->SrcRange();
  }
  value::TypedValue v = value::NullVal(value::ValueType::EmptyObject());
  const vyr::Attribute* attr = nullptr;
  auto found = attrs.Attributes.find("attrs");
  if (found != attrs.Attributes.end()) {
    attr = found->second.get();
    vyr::ValueResult ev = attr->Expr->Value(UnknownsContext().get());
    if (ev.Diags.HasErrors()) return ModeError("attrs does not evaluate: " + ev.Diags.Error());
    v = ev.Value;
  }
  test::MockResult m = ctx.PrepareResourceMock(r, attr, v, nullptr);
  res.Outputs.push_back({"value", {FormatValue(m.Value)}});
  res.Outputs.push_back({"diagnostics", FormatDiagnostics(m.Diags)});
  return res;
}

const ModeTable kModes{{Mode{"mock",
                             "fit a resource mock's attrs to scripted provider schemas",
                             {"input"},
                             {"schemas"},
                             {"value", "diagnostics"},
                             RunMock}}};

}  // namespace
}  // namespace ovpolicy::casetest
