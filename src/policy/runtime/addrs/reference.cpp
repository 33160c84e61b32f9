#include "policy/runtime/addrs/reference.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "errors/fatal.h"
#include "policy/diagnostics/builder.h"
#include "policy/types/evaluate_result.h"
#include "value/type.h"

namespace ovpolicy::policy::runtime::addrs {
namespace {

// The name a second step gives an `attrs` or `prior_attrs` reference: an attribute step's name,
// or the text of an index step whose key is a known, non-null string.
std::optional<std::string> TraversalAttributeName(vyr::vyrsyntax::TraversalView t, std::size_t i) {
  const vyr::vyrsyntax::StepKind kind = t.Kind(i);
  if (kind == vyr::vyrsyntax::StepKind::Attr) return std::string(t.Name(i));
  if (kind == vyr::vyrsyntax::StepKind::Index) {
    const value::TypedValue key = t.Key(i).Unmark().first;
    if (key.IsKnown() && !key.IsNull() && key.Type() == value::ValueType::String()) {
      return std::string(key.AsString());
    }
  }
  return std::nullopt;
}

// The name of an attribute step, which alone names an input, a local or a metadata item.
std::optional<std::string> AttributeStepName(vyr::vyrsyntax::TraversalView t, std::size_t i) {
  if (t.Kind(i) == vyr::vyrsyntax::StepKind::Attr) return std::string(t.Name(i));
  return std::nullopt;
}

// The referenceable `T` named `name`: the one this thread made last for a name of the same
// slot when it is that name, else a new one, which takes the slot. The expressions of the files
// a thread reads name the same few addresses again and again (`attrs.name`, `local.n`), each of
// which held a copy of its own. Thread-safety: the slots are the calling thread's own; the
// referenceables are immutable and shared freely.
template <class T>
std::shared_ptr<const Referenceable> Shared(std::string name) {
  constexpr std::size_t kSlots = 64;
  thread_local std::array<std::shared_ptr<const T>, kSlots> slots;
  // A slot from the name's length and end bytes: cheaper than hashing the whole name, and as
  // good for the short, mostly distinct names of a file's variables.
  const std::size_t mix = name.empty()
                              ? 0
                              : name.size() + 7 * static_cast<unsigned char>(name.front()) +
                                    13 * static_cast<unsigned char>(name.back());
  std::shared_ptr<const T>& slot = slots[mix % kSlots];
  if (slot == nullptr || slot->Name != name) slot = std::make_shared<const T>(std::move(name));
  return slot;
}

ParseTargetResult Failed(std::string summary, std::string detail, const vyr::Range& subject) {
  ParseTargetResult out;
  out.Diags = diagnostics::Error(std::move(summary))
                  .WithDetail(std::move(detail))
                  .WithSubject(subject)
                  .WithEvaluateResult(types::EvaluateResult::Error)
                  .Append(std::move(out.Diags));
  return out;
}

}  // namespace

ParseTargetResult ParseReferenceTarget(vyr::vyrsyntax::TraversalView t) {
  if (t.empty()) errors::Fatal("reference cannot be empty");
  if (t.Kind(0) != vyr::vyrsyntax::StepKind::Root) {
    errors::Fatal("reference must begin with a root step");
  }

  const bool second = t.size() > 1;
  const std::string_view rootName = t.Name(0);

  std::shared_ptr<const Referenceable> target;
  if (rootName == "attrs" || rootName == "prior_attrs") {
    std::optional<std::string> name = second ? TraversalAttributeName(t, 1) : std::nullopt;
    if (!name.has_value()) {
      return Failed("Invalid reference",
                    rootName == "attrs"
                        ? "An attribute reference must be followed by an attribute name: "
                          "`attrs.name`."
                        : "A prior attribute reference must be followed by an attribute name: "
                          "`prior_attrs.name`.",
                    t.SourceRange());
    }
    if (rootName == "attrs") {
      target = Shared<Attrs>(std::move(*name));
    } else {
      target = Shared<PriorAttrs>(std::move(*name));
    }
  } else if (rootName == "input" || rootName == "local" || rootName == "meta") {
    std::optional<std::string> name = second ? AttributeStepName(t, 1) : std::nullopt;
    if (!name.has_value()) {
      std::string detail;
      if (rootName == "input") {
        detail = "An input reference must be followed by a variable name: `input.name`.";
      } else if (rootName == "local") {
        detail = "A local reference must be followed by a variable name: `local.name`.";
      } else {
        detail = "A metadata reference must be followed by an attribute name: `meta.name`.";
      }
      return Failed("Invalid reference", std::move(detail), t.SourceRange());
    }
    if (rootName == "input") {
      target = Shared<Input>(std::move(*name));
    } else if (rootName == "local") {
      target = Shared<Local>(std::move(*name));
    } else {
      target = Shared<Meta>(std::move(*name));
    }
  } else {
    return Failed("Unknown reference",
                  "The root of a traversal must be one of input, local, attrs, meta, or "
                  "prior_attrs.",
                  t.SourceRange());
  }

  return ParseTargetResult{std::move(target), {}};
}

Reference ReferenceTo(std::shared_ptr<const Referenceable> target,
                      vyr::vyrsyntax::TraversalView t) {
  Reference ref;
  ref.Referenceable = std::move(target);
  ref.Source = t.SourceRange();
  if (const vyr::Traversal* whole = t.Whole()) {
    if (whole->size() > 2) ref.Rest.MutableSteps().assign(whole->begin() + 2, whole->end());
  } else if (t.size() > 2) {
    vyr::Traversal::StepList& rest = ref.Rest.MutableSteps();
    rest.reserve(t.size() - 2);
    for (std::size_t i = 2; i < t.size(); ++i) rest.push_back(t.Step(i));
  }
  return ref;
}

ParseReferenceResult ParseReference(const vyr::Traversal& t) {
  ParseTargetResult found = ParseReferenceTarget(t);
  ParseReferenceResult out;
  if (found.Target == nullptr) {
    out.Diags = std::move(found.Diags);
    return out;
  }
  out.Reference.emplace(ReferenceTo(std::move(found.Target), t));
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
