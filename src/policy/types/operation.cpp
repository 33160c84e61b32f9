/*
 * Converts operations to and from text and reads a policy's `operations` list into them.
 * UnmarshalOperations takes each element through decoding, ParseOperation, a check for repeats and
 * a check against its Opposite; the first step that fails reports the element and moves on to the
 * next. A returned list can therefore come with errors, and callers have to look at both.
 */
#include "policy/types/operation.h"

#include <algorithm>
#include <map>
#include <string>

#include "errors/fatal.h"
#include "unicode/quote.h"
#include "vyr/range.h"
#include "vyr/static_expr.h"
#include "vyr/vyrdecode/decode_expression.h"

namespace ovpolicy::policy::types {

std::string_view String(Operation op) {
  switch (op) {
    case Operation::Create: return "create";
    case Operation::Update: return "update";
    case Operation::Delete: return "delete";
  }
  errors::Fatal("unknown operation");
}

std::optional<Operation> ParseOperation(std::string_view text) {
  for (Operation op : {Operation::Create, Operation::Update, Operation::Delete}) {
    if (text == String(op)) return op;
  }
  return std::nullopt;
}

std::optional<Operation> Opposite(Operation op) {
  switch (op) {
    case Operation::Create: return Operation::Delete;
    case Operation::Delete: return Operation::Create;
    case Operation::Update: return std::nullopt;
  }
  errors::Fatal("unknown operation");
}

bool Contains(const Operations& ops, Operation op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

OperationsResult UnmarshalOperations(const vyr::Expression& expr) {
  OperationsResult out;
  vyr::ExprListResult elems = vyr::ExprList(expr);
  out.Diags.Extend(elems.Diags);
  // List stays unset on this path, which keeps an expression that is no static list apart from
  // `[]`, whose List is set but empty.
  if (elems.Diags.HasErrors() || !elems.List.has_value()) return out;

  Operations ops;
  ops.reserve(elems.List->size());
  std::map<Operation, vyr::Range> seen;  // where each operation was first accepted
  for (const vyr::ExpressionPtr& elem : *elems.List) {
    const vyr::Range at = elem->Range();
    std::string text;
    // The target is a string, so a number such as 1 decodes to "1" and is reported below as an
    // invalid operation, not as a decoding error.
    vyr::Diagnostics decoded = vyr::vyrdecode::DecodeExpression(*elem, nullptr, text);
    if (decoded.HasErrors()) {
      out.Diags.Extend(decoded);
      continue;
    }
    const std::optional<Operation> op = ParseOperation(text);
    if (!op) {
      out.Diags.Append(vyr::MakeDiagnostic(
          vyr::DiagError, "Invalid operation",
          "The operations list must contain only `create`, `update`, or `delete`, but got " +
              unicode::Quote(text) + ".",
          at.Ptr()));
      continue;
    }
    if (auto prev = seen.find(*op); prev != seen.end()) {
      out.Diags.Append(vyr::MakeDiagnostic(
          vyr::DiagError, "Duplicate operation",
          "The operations list contains duplicate value " + unicode::Quote(String(*op)) +
              ", previously listed at " + prev->second.String() + ".",
          at.Ptr()));
      continue;
    }
    // Update has no opposite, so it combines with either of the others and skips this check.
    if (const std::optional<Operation> opposite = Opposite(*op)) {
      if (auto prev = seen.find(*opposite); prev != seen.end()) {
        out.Diags.Append(vyr::MakeDiagnostic(
            vyr::DiagError, "Incompatible operations",
            "The operations list cannot contain both `create` and `delete` in the same policy; " +
                unicode::Quote(String(*opposite)) + " was previously listed at " +
                prev->second.String() +
                ". Split this policy into two `resource_policy` blocks, one for `create` and "
                "one for `delete`.",
            at.Ptr()));
        continue;
      }
    }
    // Only accepted operations are recorded, so in ["create", "delete", "delete"] both "delete"
    // elements are reported as incompatible with "create", and neither as a duplicate.
    seen.emplace(*op, at);
    ops.push_back(*op);
  }
  // Set even when every element was rejected.
  out.List = std::move(ops);
  return out;
}

}  // namespace ovpolicy::policy::types
