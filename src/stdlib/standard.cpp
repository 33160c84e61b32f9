/*
 * Passes one function table through each group's add function, so a single call registers the
 * whole library.
 */
#include "stdlib/stdlib.h"

namespace ovpolicy::stdlib {

void AddStandardFunctions(FunctionMap& m) {
  AddCollectionFunctions(m);
  AddNumberFunctions(m);
  AddFormatFunctions(m);
  AddTimeFunctions(m);
  AddStringFunctions(m);
  AddPatternFunctions(m);
  AddJsonFunctions(m);
  AddCsvFunctions(m);
  AddYamlFunctions(m);
}

}  // namespace ovpolicy::stdlib
