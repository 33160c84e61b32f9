// The graph node of one declared input, and the rules that turn a given value into its value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/node.h"
#include "policy/runtime/input_source.h"
#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/range.h"
#include "vyr/value_result.h"

// Thread-safety: graph nodes are immutable once built, safe to share: the walk runs them from its
// worker threads.
namespace ovpolicy::policy::runtime {

/// One declared input: its address, the value resolved when the engine was built and the
/// parts of its block. Immutable once the engine is built.
class InputExpression final : public framework::graph::ExecutableGraphNode<EvalNodeData>,
                              public framework::graph::SpannableGraphNode {
 public:
  /// The input's address (its policy set's file record and its name).
  addrs::AbsoluteInput Address;
  /// The value resolved when the engine was built; the invalid value when no source gave one
  /// or preparing it failed.
  value::TypedValue Value;
  /// The input block's definition range.
  vyr::Range Range;
  /// The `type` expression, or null.
  vyr::ExpressionPtr Type;
  /// The `default` expression, or null.
  vyr::ExpressionPtr Default;
  bool Nullable = false;
  bool Sensitive = false;

  /// An input at `address` declared at `range`.
  InputExpression(addrs::AbsoluteInput address, vyr::Range range)
      : Address(std::move(address)), Range(std::move(range)) {}

  /// The input's value from `given` (none: the default or null) and diagnostics; the invalid
  /// value on failure. The default is evaluated even when an input is given.
  vyr::ValueResult PrepareInput(const lang::Input* given) const;

  std::string_view Kind() const override { return "input"; }
  /// Publishes the input's value in its set's context for this evaluation; never fails.
  std::optional<errors::Error> Execute(const trace::Context& ctx,
                                       const EvalNodeData& data) const override;
  std::vector<trace::Attribute> SpanAttributes() const override;
  std::string SpanNameSuffix() const override { return ""; }
};

}  // namespace ovpolicy::policy::runtime
