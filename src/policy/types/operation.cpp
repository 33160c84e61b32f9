#include "policy/types/operation.h"

#include <algorithm>

#include "policy/types/fatal.h"

namespace ovpolicy::policy::types {

std::string_view String(Operation op) {
  switch (op) {
    case Operation::Create:
      return "create";
    case Operation::Update:
      return "update";
    case Operation::Delete:
      return "delete";
  }
  Fatal("unknown operation");
}

std::optional<Operation> ParseOperation(std::string_view text) {
  for (Operation op : {Operation::Create, Operation::Update, Operation::Delete}) {
    if (text == String(op)) return op;
  }
  return std::nullopt;
}

std::optional<Operation> Opposite(Operation op) {
  switch (op) {
    case Operation::Create:
      return Operation::Delete;
    case Operation::Delete:
      return Operation::Create;
    case Operation::Update:
      return std::nullopt;
  }
  Fatal("unknown operation");
}

bool Contains(const Operations& ops, Operation op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace ovpolicy::policy::types
