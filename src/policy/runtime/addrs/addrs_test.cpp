/*
 * Checks the addresses of policy values in both directions: the text that address objects give,
 * and the references parsed from traversals and whole expressions. The parsing tests feed source
 * text through the real parser, or build traversals by hand where a particular step is needed, and
 * then compare the referenceable, the leftover steps and the diagnostics. Some checks compare
 * pointers instead of contents, because sharing of file records and referenceables is part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "policy/diagnostics/extras.h"
#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/addrs/referenceable.h"
#include "value/type.h"
#include "value/value.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime::addrs {
namespace {

// Only the path and the policy set's directory are filled in, the two parts that show up in
// absolute addresses.
framework::File FileAt(std::string path, std::string setDir) {
  return framework::File{std::move(path), "", nullptr, std::nullopt, "", std::move(setDir)};
}

TEST(AddressTextTest, Table) {
  // Two files of one set: addresses tied to a file must differ between them, while addresses that
  // belong to the set must not.
  const framework::File a = FileAt("policies/a.policy.vyr", "policies");
  const framework::File b = FileAt("policies/b.policy.vyr", "policies");
  const ResourcePolicy rp{"t", "n"};
  const ProviderPolicy pp{"avo", "main"};
  const ModulePolicy mp{"app.example.com/org/vpc/avo", "net"};
  const auto sa = std::make_shared<const framework::File>(a);
  const auto sb = std::make_shared<const framework::File>(b);
  const auto srp = std::make_shared<const ResourcePolicy>(rp);
  const auto spp = std::make_shared<const ProviderPolicy>(pp);
  const auto smp = std::make_shared<const ModulePolicy>(mp);

  struct Case {
    std::string got;
    std::string want;
  };
  // Policies and the locals inside them are prefixed with the file's path, inputs and locals
  // without a policy with the set's directory. So input "region" gives "policies:input.region"
  // from either file, and a null or empty policy gives "policies:local.x".
  const std::vector<Case> cases = {
      {Attrs("x").String(), "attrs.x"},
      {Input("x").String(), "input.x"},
      {Local("x").String(), "local.x"},
      {Meta("x").String(), "meta.x"},
      {PriorAttrs("x").String(), "prior_attrs.x"},
      {rp.String(), "resource_policy.t.n"},
      {pp.String(), "provider_policy.avo.main"},
      {mp.String(), "module_policy.app.example.com/org/vpc/avo.net"},
      {rp.Absolute(a).String(), "policies/a.policy.vyr:resource_policy.t.n"},
      {pp.Absolute(b).String(), "policies/b.policy.vyr:provider_policy.avo.main"},
      {mp.Absolute(a).String(),
       "policies/a.policy.vyr:module_policy.app.example.com/org/vpc/avo.net"},
      {Input("region").Absolute(a).String(), "policies:input.region"},
      {Input("region").Absolute(b).String(), "policies:input.region"},
      {Local("x").Absolute(sa, srp).String(), "policies/a.policy.vyr:resource_policy.t.n:local.x"},
      {Local("x").Absolute(sa, nullptr).String(), "policies:local.x"},
      {Local("x").Absolute(sb, nullptr).String(), "policies:local.x"},
      {Local("x").AbsoluteForProvider(sa, spp).String(),
       "policies/a.policy.vyr:provider_policy.avo.main:local.x"},
      {Local("x").AbsoluteForModule(sb, smp).String(),
       "policies/b.policy.vyr:module_policy.app.example.com/org/vpc/avo.net:local.x"},
      {Local("x").AbsoluteString(a, rp.String()),
       "policies/a.policy.vyr:resource_policy.t.n:local.x"},
      {Local("x").AbsoluteString(b, mp.String()),
       "policies/b.policy.vyr:module_policy.app.example.com/org/vpc/avo.net:local.x"},
      {Local("x").AbsoluteString(b, {}), "policies:local.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // A local's scope has one pointer for each kind of policy; the overload taking a resource policy
  // must leave the other two null.
  const AbsoluteLocal scoped = Local("x").Absolute(sa, srp);
  EXPECT_EQ(scoped.ResourcePolicy, srp);
  EXPECT_EQ(scoped.ProviderPolicy, nullptr);
  EXPECT_EQ(scoped.ModulePolicy, nullptr);
  // The records are shared with the caller's, not copied.
  EXPECT_EQ(scoped.File, sa);
  EXPECT_EQ(Local("y").Absolute(sa, srp).File.get(), scoped.File.get());
  // The left side holds its own copy of the file and the right side holds `sa`, so this passes
  // only if equality compares the files' contents and not their pointers.
  EXPECT_EQ(rp.Absolute(a), (AbsoluteResourcePolicy{sa, rp}));
  EXPECT_NE(rp.Absolute(a), rp.Absolute(b));
  EXPECT_NE(rp.Absolute(a), (AbsoluteResourcePolicy{sa, ResourcePolicy{"t", "other"}}));
  // A policy's address shares the record it is given; one made of a plain record has a copy.
  EXPECT_EQ(rp.Absolute(sa).File, sa);
  EXPECT_EQ(pp.Absolute(sa).File, sa);
  EXPECT_EQ(mp.Absolute(sa).File, sa);
  EXPECT_NE(rp.Absolute(a).File, sa);
  // The copy is a different object with equal contents.
  EXPECT_EQ(*rp.Absolute(a).File, a);
}

// Turns source text into an absolute traversal. A failed parse is reported but still returns an
// empty traversal, because the fatal assertions cannot be used in a function that returns a value.
vyr::Traversal ParseTraversal(const std::string& src) {
  auto parsed = vyr::vyrsyntax::ParseTraversalAbs(src, "ref.policy.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << src << ": " << parsed.Diags.Error();
  EXPECT_TRUE(parsed.Traversal.has_value()) << src;
  return parsed.Traversal.value_or(vyr::Traversal());
}

// The detail texts are compared in full below, so a change of wording in the reference parser has
// to be repeated here.
constexpr const char* kAttrsDetail =
    "An attribute reference must be followed by an attribute name: `attrs.name`.";
constexpr const char* kPriorDetail =
    "A prior attribute reference must be followed by an attribute name: `prior_attrs.name`.";
constexpr const char* kInputDetail =
    "An input reference must be followed by a variable name: `input.name`.";
constexpr const char* kLocalDetail =
    "A local reference must be followed by a variable name: `local.name`.";
constexpr const char* kMetaDetail =
    "A metadata reference must be followed by an attribute name: `meta.name`.";
constexpr const char* kUnknownDetail =
    "The root of a traversal must be one of input, local, attrs, meta, or prior_attrs.";

TEST(ParseReferenceTest, Table) {
  struct Case {
    std::string src;
    std::string want;          // text of the referenceable, empty for a failure
    std::size_t rest = 0;      // steps left over
    std::string summary = {};  // for a failure
    std::string detail = {};
  };
  // The root and the step after it form the address, and the others are left over:
  // "attrs.a.b[0].c" gives "attrs.a" and 3 steps. `attrs` and `prior_attrs` take a string index in
  // place of a dotted name, `input` and `local` do not, and roots are case-sensitive.
  const std::vector<Case> cases = {
      {"attrs.name", "attrs.name"},
      {"attrs[\"name\"]", "attrs.name"},
      {"attrs.tags[\"env\"]", "attrs.tags", 1},
      {"attrs.a.b[0].c", "attrs.a", 3},
      {"prior_attrs.size", "prior_attrs.size"},
      {"prior_attrs[\"size\"]", "prior_attrs.size"},
      {"input.region", "input.region"},
      {"input.obj.key", "input.obj", 1},
      {"local.x", "local.x"},
      {"meta.operation", "meta.operation"},
      {"attrs[0]", "", 0, "Invalid reference", kAttrsDetail},
      {"attrs", "", 0, "Invalid reference", kAttrsDetail},
      {"prior_attrs", "", 0, "Invalid reference", kPriorDetail},
      {"prior_attrs[1]", "", 0, "Invalid reference", kPriorDetail},
      {"input", "", 0, "Invalid reference", kInputDetail},
      {"input[\"region\"]", "", 0, "Invalid reference", kInputDetail},
      {"local[\"x\"]", "", 0, "Invalid reference", kLocalDetail},
      {"local", "", 0, "Invalid reference", kLocalDetail},
      {"meta[0]", "", 0, "Invalid reference", kMetaDetail},
      {"var.x", "", 0, "Unknown reference", kUnknownDetail},
      {"each.value", "", 0, "Unknown reference", kUnknownDetail},
      {"self", "", 0, "Unknown reference", kUnknownDetail},
      {"Input.region", "", 0, "Unknown reference", kUnknownDetail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    // Kept in a variable because the source ranges are compared with it after the call.
    const vyr::Traversal t = ParseTraversal(c.src);
    ParseReferenceResult r = ParseReference(t);
    if (c.want.empty()) {
      EXPECT_FALSE(r.Reference.has_value());
      // Fatal, since the next line reads the first diagnostic and must not run on an empty list.
      ASSERT_EQ(r.Diags.size(), 1u);
      const vyr::Diagnostic& d = *r.Diags[0];
      EXPECT_EQ(d.Severity, vyr::DiagError);
      EXPECT_EQ(d.Summary, c.summary);
      EXPECT_EQ(d.Detail, c.detail);
      ASSERT_TRUE(d.Subject.has_value());
      EXPECT_EQ(*d.Subject, t.SourceRange());
      // The diagnostic must also carry an evaluation result of Error, besides its severity.
      EXPECT_TRUE(diagnostics::HasEvaluateResult(d));
      EXPECT_EQ(diagnostics::EvaluateResultSingle(d), types::EvaluateResult::Error);
      // The checks below read the reference, which a failed case does not have.
      continue;
    }
    EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
    ASSERT_TRUE(r.Reference.has_value());
    EXPECT_EQ(r.Reference->Referenceable->String(), c.want);
    // The range covers the whole traversal, leftover steps included: for "input.obj.key" it runs
    // to the end of "key".
    EXPECT_EQ(r.Reference->Source, t.SourceRange());
    EXPECT_EQ(r.Reference->Rest.size(), c.rest);
    // What is left has lost its root, so it must be a relative traversal.
    EXPECT_TRUE(r.Reference->Rest.IsRelative());
  }
}

TEST(ParseReferenceTest, RestAndTypes) {
  ParseReferenceResult r = ParseReference(ParseTraversal("attrs.tags[\"env\"]"));
  ASSERT_TRUE(r.Reference.has_value());
  const Attrs* attrs = r.Reference->As<Attrs>();
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->Name, "tags");
  // Asking for another kind gives null, which lets callers test for a kind by trying it.
  EXPECT_EQ(r.Reference->As<Input>(), nullptr);
  ASSERT_EQ(r.Reference->Rest.size(), 1u);
  // The leftover step keeps its form: `["env"]` is still an index step with a string key.
  const vyr::TraverseIndex* step = r.Reference->Rest[0].AsIndex();
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->Key.RawEquals(value::StringVal("env")));

  ParseReferenceResult local = ParseReference(ParseTraversal("local.x"));
  ASSERT_TRUE(local.Reference.has_value());
  ASSERT_NE(local.Reference->As<Local>(), nullptr);
  EXPECT_TRUE(local.Reference->Rest.empty());
}

// References to one address share its referenceable, on the thread that parsed them and on
// another; each kind and name has its own, whatever came between.
TEST(ParseReferenceTest, ReferencesToOneAddressShareItsReferenceable) {
  // Returns the shared pointer itself, so the comparisons below test for the same object and not
  // just for equal text.
  auto of = [](const char* src) {
    ParseReferenceResult r = ParseReference(ParseTraversal(src));
    EXPECT_TRUE(r.Reference.has_value()) << src;
    return r.Reference ? r.Reference->Referenceable : nullptr;
  };
  const auto name = of("attrs.name");
  const auto local = of("local.name");
  EXPECT_EQ(of("attrs[\"name\"]"), name);
  // Leftover steps belong to the reference and not to the address, so they do not prevent sharing.
  EXPECT_EQ(of("attrs.name.first"), name);
  EXPECT_EQ(of("local.name"), local);
  // Same name but another kind, so a lookup by name alone would fail here.
  EXPECT_NE(local, name);
  const auto other = of("attrs.other");
  EXPECT_NE(other, name);
  EXPECT_EQ(other->String(), "attrs.other");
  EXPECT_EQ(of("prior_attrs.name")->String(), "prior_attrs.name");
  EXPECT_EQ(of("input.name")->String(), "input.name");
  EXPECT_EQ(of("meta.name")->String(), "meta.name");
  // Checked again after the other parses, to show that none of them altered the object held since
  // the start.
  EXPECT_EQ(name->String(), "attrs.name");
  std::shared_ptr<const Referenceable> elsewhere;
  // The join has to come before the read below, as the thread writes the captured variable. Only
  // the text is compared, so the test does not require one object across threads.
  std::thread([&] { elsewhere = of("attrs.name"); }).join();
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_EQ(elsewhere->String(), "attrs.name");  // outlives the thread that made it
}

TEST(ParseReferenceTest, IndexKeysThatNameNothing) {
  // Five bytes, the length of "attrs"; both steps share it, as the range is not checked here.
  const vyr::Range range{"ref.policy.vyr", {1, 1, 0}, {1, 6, 5}};
  // An unknown string, a null string and a value that is not a string: none of them yields a name,
  // so each must fail just as a bare `attrs` does.
  for (const value::TypedValue& key : {value::UnknownVal(value::ValueType::String()),
                                       value::NullVal(value::ValueType::String()), value::True()}) {
    // The key goes straight into an index step, without passing through the expression parser.
    vyr::Traversal t(std::vector<vyr::Traverser>{vyr::TraverseRoot{"attrs", range},
                                                 vyr::TraverseIndex{key, range}});
    ParseReferenceResult r = ParseReference(t);
    EXPECT_FALSE(r.Reference.has_value()) << key.DebugString();
    ASSERT_EQ(r.Diags.size(), 1u);
    EXPECT_EQ(r.Diags[0]->Detail, kAttrsDetail);
  }
}

TEST(ParseReferenceDeathTest, ProgrammingErrorsAbort) {
  // The call runs in a child process that must die, and the text is a pattern searched for in its
  // error output.
  EXPECT_DEATH(ParseReference(vyr::Traversal()), "reference cannot be empty");
  const vyr::Range range{"ref.policy.vyr", {1, 1, 0}, {1, 2, 1}};
  // Starts with an attribute step instead of a root, so there is nothing to tell which kind of
  // address is meant.
  vyr::Traversal relative(std::vector<vyr::Traverser>{vyr::TraverseAttr{"x", range}});
  EXPECT_DEATH(ParseReference(relative), "root");
}

TEST(ReferencesForExpressionTest, Filters) {
  // Holds five valid references, `local.a` twice among them, and two bad ones: `var.x` has an
  // unknown root, and the bare `input` lacks a name.
  auto parsed = vyr::vyrsyntax::ParseExpression(
      "local.a == input.b && attrs.c != prior_attrs.d || var.x || local.a || input",
      "cond.policy.vyr", vyr::kInitialPos);
  // Fatal, because the expression is dereferenced for each case below.
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();

  auto texts = [](const ReferencesResult& r) {
    std::vector<std::string> out;
    for (const auto& ref : r.References) out.push_back(ref.Referenceable->String());
    return out;
  };
  struct Case {
    const char* name;
    ReferenceFilter filter;
    std::vector<std::string> want;
  };
  // A null filter keeps everything. Results stay in source order and repeats are not merged, so
  // `local.a` is expected twice wherever locals pass.
  const std::vector<Case> cases = {
      {"no filter", nullptr, {"local.a", "input.b", "attrs.c", "prior_attrs.d", "local.a"}},
      {"only locals", OnlyLocals, {"local.a", "local.a"}},
      {"locals and inputs", LocalsAndInputs, {"local.a", "input.b", "local.a"}},
      {"only prior attrs", OnlyPriorAttrs, {"prior_attrs.d"}},
      {"custom", [](const Reference& r) { return r.As<Attrs>() != nullptr; }, {"attrs.c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReferencesResult r = ReferencesForExpression(*parsed.Expr, c.filter);
    EXPECT_EQ(texts(r), c.want);
    // The bad references are reported whatever the filter, in the expression's order.
    ASSERT_EQ(r.Diags.size(), 2u);
    EXPECT_EQ(r.Diags[0]->Summary, "Unknown reference");
    // The second problem is the bare `input` at the end of the expression, which is why its detail
    // is the one for inputs.
    EXPECT_EQ(r.Diags[1]->Summary, "Invalid reference");
    EXPECT_EQ(r.Diags[1]->Detail, kInputDetail);
  }
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::addrs
