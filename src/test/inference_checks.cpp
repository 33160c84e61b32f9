/*
 * Walks parsed test files and collects errors about their resource, provider and module blocks,
 * without evaluating an expression. One walk looks at the states and the `meta.operation` of each
 * resource; the other has something to say only at the setup stage. An error starts as a bare
 * detail text and is handed, with its block, to a wrapper before it is appended. File entries with
 * a null record are passed over, and an empty result means that nothing was found.
 */
#include "test/inference_checks.h"

#include <string>

#include "policy/diagnostics/format.h"
#include "test/inference.h"
#include "test/wrappers.h"
#include "unicode/casemap.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::test {
namespace {

using policy::diagnostics::Sprintf;

// The bare finding that a wrapper then carries: an error with a detail only.
vyr::DiagnosticPtr finding(std::string detail) {
  return vyr::MakeDiagnostic(vyr::DiagError, "", std::move(detail));
}

// The finding about `meta.operation` of `res`, or null when it is absent or acceptable.
vyr::DiagnosticPtr checkOperation(const configs::Resource& res) {
  // Unmarking at every depth here means that `op`, taken out of `meta` below, needs no unmarking
  // of its own.
  const value::TypedValue meta = res.Meta.UnmarkDeep().first;
  if (meta.IsNoValue() || !meta.IsKnown() || meta.IsNull()) return nullptr;
  value::TypedValue op;
  // Both object and map metadata are looked into, each with its own presence test before the read.
  // Metadata of another type gives no finding.
  if (meta.Type().IsObject()) {
    if (!meta.Type().HasAttribute("operation")) return nullptr;
    op = meta.GetAttr("operation");
  } else if (meta.Type().IsMap()) {
    const value::TypedValue key = value::StringVal("operation");
    if (!meta.HasIndex(key).True()) return nullptr;
    op = meta.Index(key);
  } else {
    return nullptr;
  }
  // A null or unknown operation is no finding, since `OperationFromMetadata` takes it as naming
  // nothing.
  if (op.IsNull() || !op.IsKnown()) return nullptr;
  if (op.Type() != value::ValueType::String()) {
    return finding(
        Sprintf("resource.%s.%s has a non-string meta.operation value (got %s); must be a string: "
                "\"create\", \"update\", or \"delete\".",
                res.Type, res.Name, op.Type().FriendlyName()));
  }
  // Case is folded before comparing, so "CREATE" passes. The message quotes the folded text:
  // "READ" is reported as "read". An empty string passes as well.
  const std::string lower = unicode::ToLower(op.AsString());
  if (lower.empty() || lower == "create" || lower == "delete" || lower == "update") return nullptr;
  return finding(
      Sprintf("resource.%s.%s has an invalid meta.operation value %q; must be one of \"create\", "
              "\"update\", or \"delete\".",
              res.Type, res.Name, lower));
}

}  // namespace

// Both states must be decided and empty. `attrs = {}` without `prior_attrs` is reported; `attrs =
// { a = null }` is not, and neither is `attrs = local.x`, whose value isn't known before
// evaluation.
vyr::DiagnosticPtr CheckMissingStateBlocks(const configs::Resource& res) {
  const StaticEmptiness attrs = StaticallyEmptyAttrs(res.Attrs.get());
  const StaticEmptiness prior = StaticallyEmptyAttrs(res.PriorAttrs.get());
  if (!attrs.Decided || !prior.Decided || !attrs.Empty || !prior.Empty) return nullptr;
  return WrapFailureDiagnostic(
      finding(Sprintf(
          "resource.%s.%s declares no state: attrs and prior_attrs are both absent or empty, "
          "which corresponds to no real plan change. Declare a non-empty attrs block "
          "(create/update) and/or prior_attrs block (update/delete), using null values for "
          "attributes that are unset.",
          res.Type, res.Name)),
      res, res.Attrs.get());
}

vyr::Diagnostics OperationTestsCheck(const meta::parse::TestFiles& files) {
  vyr::Diagnostics out;
  for (const auto& [path, file] : files) {
    if (!file) continue;
    for (const configs::Resource& res : file->Resources) {
      // The two checks are independent, so one resource can give two findings, the missing state
      // first.
      if (auto d = CheckMissingStateBlocks(res)) out.Append(std::move(d));
      if (auto d = checkOperation(res)) out.Append(WrapFailureDiagnostic(d, res, nullptr));
    }
  }
  return out;
}

vyr::Diagnostics EvaluationStageTestsCheck(const meta::parse::TestFiles& files,
                                           std::string_view stage) {
  vyr::Diagnostics out;
  if (stage != "setup") return out;
  for (const auto& [path, file] : files) {
    if (!file) continue;
    // Any resource block is out of place at setup, with or without `attrs`. Only the first one is
    // named: a file with three resources gives one finding.
    if (!file->Resources.empty()) {
      const configs::Resource& res = file->Resources.front();
      out.Append(WrapFailureDiagnostic(
          finding(Sprintf("resource.%s.%s is not valid at setup. Only provider and module meta "
                          "attributes can be evaluated at this stage.",
                          res.Type, res.Name)),
          res, res.Attrs.get()));
    }
    // Unlike resources, each provider block with `attrs` gets its own finding. A block without
    // `attrs` passes, because its meta attributes can be evaluated at setup.
    for (const configs::Provider& p : file->Providers) {
      if (!p.Attrs) continue;
      out.Append(WrapProviderFailureDiagnostic(
          finding(Sprintf("provider.%s.%s attrs are not valid at setup. Only provider and module "
                          "meta attributes can be evaluated at this stage.",
                          p.Type, p.Name)),
          p));
    }
    // Same rule as for providers, but a module is named by its source and name.
    for (const configs::Module& m : file->Modules) {
      if (!m.Attrs) continue;
      out.Append(WrapModuleFailureDiagnostic(
          finding(Sprintf("module.%s.%s attrs are not valid at setup. Only provider and module "
                          "meta attributes can be evaluated at this stage.",
                          m.Source, m.Name)),
          m));
    }
  }
  return out;
}

}  // namespace ovpolicy::test
