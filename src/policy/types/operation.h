// The resource operations that a resource policy applies to.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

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

}  // namespace ovpolicy::policy::types
