#include "stdlib/param.h"

#include <utility>

namespace ovpolicy::stdlib {

value::Parameter Param(std::string name, value::ValueType t, std::uint8_t allow,
                       std::string description) {
  value::Parameter p;
  p.name = std::move(name);
  p.description = std::move(description);
  p.type = std::move(t);
  p.allowNull = (allow & kNull) != 0;
  p.allowUnknown = (allow & kUnknown) != 0;
  p.allowDynamicType = (allow & kDynamic) != 0;
  p.allowMarked = (allow & kMarks) != 0;
  return p;
}

}  // namespace ovpolicy::stdlib
