/*
 * Checks the texts, severities, nesting and subjects of the wrapped diagnostics. The fixture
 * parses one source and decodes it into `file_`, from which the tests take their blocks. `Inner`
 * and `WithPath` make the diagnostics to wrap, without and with an attribute path, since that path
 * decides how far into `attrs` a subject points.
 */
#include "test/wrappers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "policy/diagnostics/extras.h"
#include "test/configs/test_file.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::test {
namespace {

constexpr const char* kSource = R"(resource "t_a" "with_attrs" {
  attrs = {
    name = "x"
    tags = { env = "dev" }
  }
}
resource "t_a" "bare" {
  prior_attrs = { a = 1 }
}
provider "p" "one" {
  attrs = { region = "eu" }
}
module "./mod" "one" {}
)";

class WrappersTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can index into the blocks
  // without checking the sizes again.
  void SetUp() override {
    auto r = vyr::vyrsyntax::ParseConfig(kSource, "w.policytest.vyr", vyr::kInitialPos);
    ASSERT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
    auto diags = vyr::vyrdecode::DecodeBody(r.File->Body, nullptr, file_);
    ASSERT_FALSE(diags.HasErrors()) << diags.Error();
    ASSERT_EQ(file_.Resources.size(), 2u);
    ASSERT_EQ(file_.Providers.size(), 1u);
    ASSERT_EQ(file_.Modules.size(), 1u);
  }

  static vyr::DiagnosticPtr Inner(vyr::DiagnosticSeverity sev) {
    return vyr::MakeDiagnostic(sev, "inner", "inner detail");
  }

  static vyr::DiagnosticPtr WithPath(value::ValuePath path) {
    auto d = Inner(vyr::DiagError);
    auto extra = std::make_shared<policy::diagnostics::Attribute>();
    extra->Path = std::move(path);
    // The path travels as an extra of the diagnostic, which is where the subject lookup finds it.
    policy::diagnostics::AddExtra(*d, extra);
    return d;
  }

  configs::TestFile file_;
};

TEST_F(WrappersTest, DenyAndFailureKeepTheSeverityAndCarryTheDiagnostic) {
  const auto& res = file_.Resources[0];
  // The warning matters as much as the error: a wrapper with a fixed severity would pass with only
  // one of them.
  for (auto sev : {vyr::DiagError, vyr::DiagWarning}) {
    const auto inner = Inner(sev);
    const vyr::DiagnosticPtr wrapped[] = {
        WrapDenyDiagnostic(inner, res),
        WrapFailureDiagnostic(inner, res, res.Attrs.get()),
        WrapProviderDenyDiagnostic(inner, file_.Providers[0]),
        WrapProviderFailureDiagnostic(inner, file_.Providers[0]),
        WrapModuleDenyDiagnostic(inner, file_.Modules[0]),
        WrapModuleFailureDiagnostic(inner, file_.Modules[0]),
    };
    for (const auto& w : wrapped) {
      EXPECT_EQ(w->Severity, sev) << w->Summary;
      // Compares addresses: the extra must be the inner diagnostic itself, not an equal copy.
      EXPECT_EQ(w->Extra.get(), inner.get()) << w->Summary;
    }
  }
  const auto inner = Inner(vyr::DiagError);
  EXPECT_EQ(WrapDenyDiagnostic(inner, res)->Summary, "Resource evaluation failed");
  EXPECT_EQ(WrapFailureDiagnostic(inner, res, nullptr)->Detail,
            "This resource caused an error during policy evaluation.");
  EXPECT_EQ(WrapProviderDenyDiagnostic(inner, file_.Providers[0])->Detail,
            "One of the policy conditions required by this provider failed evaluation.");
  EXPECT_EQ(WrapModuleFailureDiagnostic(inner, file_.Modules[0])->Detail,
            "This module caused an error during policy evaluation.");
}

TEST_F(WrappersTest, DeferredIsAlwaysAnError) {
  const auto& res = file_.Resources[0];
  // The inner diagnostic is a warning, so the error below cannot have been taken over from it. The
  // block is a resource while the kind says "provider", which shows that the kind affects only the
  // text.
  const auto w = WrapDeferredDiagnostic(Inner(vyr::DiagWarning), res.Attrs.get(), "provider",
                                        res.NameLabelRange);
  EXPECT_EQ(w->Severity, vyr::DiagError);
  EXPECT_EQ(w->Summary, "Policy evaluation deferred");
  EXPECT_EQ(w->Detail,
            "A policy references provider attributes that this test case does not provide. Add "
            "the referenced attributes to this test case's attrs block.");
}

TEST_F(WrappersTest, SubjectRules) {
  const auto& res = file_.Resources[0];
  // A path into the object constructor: the nested value's range (line 4, `{ env = "dev" }`).
  const auto nested = WrapDenyDiagnostic(WithPath(value::ValuePath().GetAttr("tags")), res);
  ASSERT_TRUE(nested->Subject);
  // The end column is exclusive: the value starts at column 12 and is 15 characters long, which
  // gives 12-27.
  EXPECT_EQ(nested->Subject->String(), "w.policytest.vyr:4,12-27");
  // No path: the whole attribute.
  const auto whole = WrapDenyDiagnostic(Inner(vyr::DiagError), res);
  ASSERT_TRUE(whole->Subject);
  EXPECT_EQ(whole->Subject->String(), res.Attrs->Range.String());
  // A case without attrs: the name label.
  const auto& bare = file_.Resources[1];
  // The path names `a`, which this block has only in `prior_attrs`. That attribute is not
  // consulted: without `attrs` the path has nothing to lead into, and the name label is used.
  const auto label = WrapDenyDiagnostic(WithPath(value::ValuePath().GetAttr("a")), bare);
  ASSERT_TRUE(label->Subject);
  EXPECT_EQ(label->Subject->String(), bare.NameLabelRange.String());
  EXPECT_EQ(label->Subject->String(), "w.policytest.vyr:7,16-22");
  // Module blocks fall back to the source label.
  const auto mod = WrapModuleDenyDiagnostic(Inner(vyr::DiagError), file_.Modules[0]);
  EXPECT_EQ(mod->Subject->String(), "w.policytest.vyr:13,8-15");
}

}  // namespace
}  // namespace ovpolicy::test
