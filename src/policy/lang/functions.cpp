/*
 * Builds the table of policy functions in two forms, one made per call and one made once per
 * process. Both start from a copy of the same shared rows, add conversion rows of their own and
 * then the three rows that reach the host or the network. In the per-call table those three hold
 * the given context and callbacks; in the process-wide one they look up the evaluation bound to
 * the calling thread each time they run.
 */
#include "policy/lang/functions.h"

#include <string>
#include <type_traits>

#include "policy/lang/http_request.h"
#include "policy/lang/own_functions.h"
#include "stdlib/stdlib.h"
#include "vyr/ext/tryfunc/tryfunc.h"

namespace ovpolicy::policy::lang {
namespace {

using Map = vyr::EvalContext::FunctionMap;
// `AddStandardFunctions` fills a `Map` in place, so the two map types have to stay identical.
static_assert(std::is_same_v<Map, stdlib::FunctionMap>);

// The rows every table shares: made once (thread-safe static initialisation), then only read.
const Map& SharedRows() {
  static const Map rows = [] {
    // Assigning by index replaces a row of the same name, so a name set further down wins over one
    // from the standard library.
    Map m;
    // The standard library's collection, number and string rows.
    stdlib::AddStandardFunctions(m);
    // Own rows.
    m["core::one"] = MakeOne();
    m["core::alltrue"] = MakeAllTrue();
    m["core::anytrue"] = MakeAnyTrue();
    m["core::type"] = MakeType();
    m["core::timestamp"] = MakeTimestamp();
    m["core::timecmp"] = MakeTimeCmp();
    m["core::valuetostring"] = MakeValueToString();
    m["core::nonsensitive"] = MakeNonSensitive();
    m["core::sensitive"] = MakeSensitive();
    m["core::issensitive"] = MakeIsSensitive();
    m["core::startswith"] = MakeStartsWith();
    m["core::endswith"] = MakeEndsWith();
    m["core::contains_substring"] = MakeContainsSubstring();
    m["core::regex_match"] = MakeRegexMatch();
    m["core::semvercmp"] = MakeSemverCmp();
    m["core::semverconstraint"] = MakeSemverConstraint();
    // The language core's rows.
    m["core::try"] = vyr::ext::tryfunc::TryFunc();
    m["core::can"] = vyr::ext::tryfunc::CanFunc();
    return m;
  }();
  return rows;
}

// Adds the conversion rows, which every table makes for itself.
void AddConversions(Map& m) {
  m["core::tolist"] = MakeConversion(value::ValueType::List(value::ValueType::Dynamic()));
  m["core::toset"] = MakeConversion(value::ValueType::Set(value::ValueType::Dynamic()));
}

}  // namespace

vyr::EvalContext::FunctionMap GetFunctions(const trace::Context& ctx, const Callbacks& callbacks) {
  // Copies the map but not the functions, which are held by shared pointer: rows added here or by
  // the caller never show up in another table.
  Map m = SharedRows();
  AddConversions(m);
  m["core::getresources"] = MakeGetResources(ctx, callbacks);
  m["core::getdatasource"] = MakeGetDataSource(ctx, callbacks);
  m["core::gethttprequest"] = HttpRequestFunction(ctx, {}, callbacks.HttpRequestSent);
  return m;
}

const std::shared_ptr<const vyr::IndexedFunctionMap>& SharedIndexedFunctions() {
  static const std::shared_ptr<const vyr::IndexedFunctionMap> table = [] {
    Map m = SharedRows();
    AddConversions(m);
    m["core::getresources"] = MakeBoundGetResources();
    m["core::getdatasource"] = MakeBoundGetDataSource();
    m["core::gethttprequest"] = BoundHttpRequestFunction();
    return std::make_shared<const vyr::IndexedFunctionMap>(std::move(m));
  }();
  return table;
}

// The aliasing constructor gives a pointer to the inner map that shares ownership of the whole
// indexed table, so both accessors serve one set of rows and no second copy is made.
const std::shared_ptr<const vyr::EvalContext::FunctionMap>& SharedFunctions() {
  // The indexed table's own map, kept alive by it.
  static const std::shared_ptr<const Map> table(SharedIndexedFunctions(),
                                                &SharedIndexedFunctions()->Map());
  return table;
}

}  // namespace ovpolicy::policy::lang
