/*
 * Covers the walk's failures that no node reports itself: a bad parallelism ends the process, a
 * thrown exception becomes an error value.
 */
#include "policy/runtime/framework/graph/walk_support.h"

#include <string>

#include "errors/fatal.h"

namespace ovpolicy::policy::runtime::framework::graph::detail {

void AbortBadParallelism() { errors::Fatal("parallelism cannot be less than 1"); }

errors::Error ExceptionError(std::string_view key, std::string_view op, std::exception_ptr ex) {
  std::string what = "unknown exception";
  // Rethrowing gives access to the exception's type; a thrown int, say, keeps the default text.
  try {
    std::rethrow_exception(ex);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {}
  return errors::Error(std::string(op) + " of node " + std::string(key) +
                       " threw an exception: " + what);
}

}  // namespace ovpolicy::policy::runtime::framework::graph::detail
