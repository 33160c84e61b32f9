#include "policy/runtime/addrs/reference.h"

#include <string>
#include <string_view>

#include "errors/fatal.h"
#include "policy/diagnostics/builder.h"
#include "policy/types/evaluate_result.h"
#include "value/type.h"

namespace ovpolicy::policy::runtime::addrs {
namespace {

// The name a second step gives an `attrs` or `prior_attrs` reference: an attribute step's name,
// or the text of an index step whose key is a known, non-null string.
std::optional<std::string> TraversalAttributeName(const vyr::Traverser& step) {
  if (const auto* attr = step.AsAttr()) return attr->Name;
  if (const auto* index = step.AsIndex()) {
    const value::TypedValue key = index->Key.Unmark().first;
    if (key.IsKnown() && !key.IsNull() && key.Type() == value::ValueType::String()) {
      return std::string(key.AsString());
    }
  }
  return std::nullopt;
}

// The name of an attribute step, which alone names an input, a local or a metadata item.
std::optional<std::string> AttributeStepName(const vyr::Traverser& step) {
  if (const auto* attr = step.AsAttr()) return attr->Name;
  return std::nullopt;
}

ParseReferenceResult Failed(std::string summary, std::string detail, const vyr::Range& subject) {
  ParseReferenceResult out;
  out.Diags = diagnostics::Error(std::move(summary))
                  .WithDetail(std::move(detail))
                  .WithSubject(subject)
                  .WithEvaluateResult(types::EvaluateResult::Error)
                  .Append(std::move(out.Diags));
  return out;
}

}  // namespace

ParseReferenceResult ParseReference(const vyr::Traversal& t) {
  if (t.empty()) errors::Fatal("reference cannot be empty");
  const vyr::TraverseRoot* root = t[0].AsRoot();
  if (root == nullptr) errors::Fatal("reference must begin with a root step");

  const vyr::Range source = t.SourceRange();
  const vyr::Traverser* second = t.size() > 1 ? &t[1] : nullptr;
  const std::string_view rootName = root->Name;

  std::shared_ptr<const Referenceable> target;
  if (rootName == "attrs" || rootName == "prior_attrs") {
    std::optional<std::string> name =
        second != nullptr ? TraversalAttributeName(*second) : std::nullopt;
    if (!name.has_value()) {
      return Failed("Invalid reference",
                    rootName == "attrs"
                        ? "An attribute reference must be followed by an attribute name: "
                          "`attrs.name`."
                        : "A prior attribute reference must be followed by an attribute name: "
                          "`prior_attrs.name`.",
                    source);
    }
    if (rootName == "attrs") {
      target = std::make_shared<const Attrs>(std::move(*name));
    } else {
      target = std::make_shared<const PriorAttrs>(std::move(*name));
    }
  } else if (rootName == "input" || rootName == "local" || rootName == "meta") {
    std::optional<std::string> name = second != nullptr ? AttributeStepName(*second) : std::nullopt;
    if (!name.has_value()) {
      std::string detail;
      if (rootName == "input") {
        detail = "An input reference must be followed by a variable name: `input.name`.";
      } else if (rootName == "local") {
        detail = "A local reference must be followed by a variable name: `local.name`.";
      } else {
        detail = "A metadata reference must be followed by an attribute name: `meta.name`.";
      }
      return Failed("Invalid reference", std::move(detail), source);
    }
    if (rootName == "input") {
      target = std::make_shared<const Input>(std::move(*name));
    } else if (rootName == "local") {
      target = std::make_shared<const Local>(std::move(*name));
    } else {
      target = std::make_shared<const Meta>(std::move(*name));
    }
  } else {
    return Failed("Unknown reference",
                  "The root of a traversal must be one of input, local, attrs, meta, or "
                  "prior_attrs.",
                  source);
  }

  vyr::Traversal::StepList rest(t.begin() + 2, t.end(), vyr::Traversal::Heap());
  ParseReferenceResult out;
  out.Reference = Reference{std::move(target), source, vyr::Traversal(std::move(rest))};
  return out;
}

ReferencesResult ReferencesForExpression(const vyr::Expression& expr,
                                         const ReferenceFilter& filter) {
  ReferencesResult out;
  for (const vyr::Traversal& t : expr.Variables()) {
    ParseReferenceResult parsed = ParseReference(t);
    out.Diags.Extend(parsed.Diags);
    if (!parsed.Reference.has_value()) continue;
    if (filter && !filter(*parsed.Reference)) continue;
    out.References.push_back(std::move(*parsed.Reference));
  }
  return out;
}

bool OnlyLocals(const Reference& ref) { return ref.As<Local>() != nullptr; }

bool LocalsAndInputs(const Reference& ref) {
  return ref.As<Local>() != nullptr || ref.As<Input>() != nullptr;
}

bool OnlyPriorAttrs(const Reference& ref) { return ref.As<PriorAttrs>() != nullptr; }

}  // namespace ovpolicy::policy::runtime::addrs
