// The number and string rows, until their own files (numbers.cpp, strings.cpp) replace this one.

#include "stdlib/stdlib.h"

namespace ovpolicy::stdlib {

void AddNumberFunctions(FunctionMap&) {}
void AddStringFunctions(FunctionMap&) {}

}  // namespace ovpolicy::stdlib
