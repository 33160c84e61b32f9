// The resource operations that a resource policy applies to.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/expression.h"

// Thread-safety: constants and stateless functions.
namespace ovpolicy::policy::types {

/// "create", "update" or "delete".
enum class Operation { Create, Update, Delete };

/// A resource policy's operations, in the order its `operations` attribute first names them.
using Operations = std::vector<Operation>;

/// Returns the operation's text; aborts with "unknown operation" on any other value.
std::string_view String(Operation op);

/// Returns the operation whose text is exactly `text` (case-sensitive), or none.
std::optional<Operation> ParseOperation(std::string_view text);

/// Returns the operation that may not share a policy with `op`: create and delete are each
/// other's opposite, update has none.
std::optional<Operation> Opposite(Operation op);

/// Reports whether `ops` holds `op`.
bool Contains(const Operations& ops, Operation op);

/// What `UnmarshalOperations` returns: the accepted operations (none when the expression is
/// not a static list) and the diagnostics.
struct OperationsResult {
  std::optional<Operations> List;
  vyr::Diagnostics Diags;
};

/// Reads the `operations` attribute of a resource policy: a static list of "create", "update"
/// and "delete" texts, each decoded without an evaluation context. Bad, repeated and
/// incompatible elements are reported one by one; the accepted ones are returned in order.
OperationsResult UnmarshalOperations(const vyr::Expression& expr);

}  // namespace ovpolicy::policy::types
