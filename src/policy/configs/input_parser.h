// The parser of `input` blocks: one input of the policy set each, its value resolved from the
// inputs the engine was given.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/configs/parser_types.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/input_source.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: parsers keep no state between calls; the records they fill belong to the preparing
// thread.
namespace ovpolicy::policy::configs {

/// Makes one input node per `input` block; a name already declared in the set is an error.
class InputParser final : public Parser {
 public:
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// "InputParser".
  std::string_view TypeName() const override { return "InputParser"; }
};

/// An input as read, and the diagnostics of reading and resolving it.
struct InputResult {
  std::shared_ptr<runtime::InputExpression> Input;
  vyr::Diagnostics Diags;
};
/// Reads the `input` block `name` of `file`; its value comes from the first of `resolver`'s
/// sources that supplies one (else it stays the invalid value).
InputResult ParseInput(const vyr::Block& block, const std::string& name,
                       const runtime::InputResolver& resolver, const framework::File& file);

}  // namespace ovpolicy::policy::configs
