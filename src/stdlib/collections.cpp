#include "stdlib/stdlib.h"

namespace ovpolicy::stdlib {

void AddCollectionFunctions(FunctionMap&) {}

}  // namespace ovpolicy::stdlib
