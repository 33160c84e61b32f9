/*
 * Makes the two rows that pass a policy's question to the host, each in a form tied to a given
 * context and callback and in a form that finds both on the calling thread. What differs between
 * the rows is kept as data in `HostRow`, so a single `CallHost` does the work for all of them: it
 * checks the attributes, opens a span and turns the host's answer or error into the result. A
 * missing callback is reported when the row is called, not when it is made.
 */
#include <span>
#include <string>

#include "policy/lang/host_scope.h"
#include "policy/lang/own_functions.h"
#include "trace/span.h"

namespace ovpolicy::policy::lang {
namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

// The texts in which one row differs from another. The pointers refer to string literals, which
// last as long as the program, so closures can copy the struct freely.
struct HostRow {
  const char* typeParam;
  const char* typeDescription;
  const char* attrsDescription;
  const char* description;
  const char* missing;
  const char* span;
  const char* spanAttribute;
};

// The call of one host row: the attribute check, then `host` inside a span under `ctx`.
CallResult CallHost(const HostRow& row, const trace::Context& ctx, const HostFunction* host,
                    std::span<const TypedValue> args) {
  // The parameter is declared dynamic, so the type has to be checked here. It comes before the
  // callback check: a list passed as `attrs` is reported as such even when no callback is
  // registered.
  const TypedValue& attrs = args[1];
  if (!attrs.Type().IsObject()) {
    return CallError::Plain("must be an object, but was " + attrs.Type().FriendlyName());
  }
  // `host` is null when no evaluation is bound, and points to an empty function when the callback
  // was not registered; both give the same text. Returning before the span is made keeps calls
  // that reach no host out of the trace.
  if (host == nullptr || !*host) return CallError::Plain(row.missing);
  std::string_view typeName = args[0].AsString();
  trace::Span span(ctx, row.span);
  span.SetAttribute(row.spanAttribute, typeName);
  // The host gets the span's context and not `ctx`, so that whatever it traces is placed under
  // this span.
  auto got = (*host)(span.GetContext(), typeName, attrs);
  if (!got) {
    span.SetError(got.error().Message());
    return CallError::Plain(got.error().Message());
  }
  return std::move(got).value();
}

// The row's description, parameters and return type; each maker sets its own Impl.
value::FunctionSpec HostSpec(const HostRow& row) {
  value::FunctionSpec spec;
  spec.Description = row.description;
  // With `kNone`, an unknown `attrs` gives an unknown result without running the Impl, and marks
  // are taken off the arguments and put back on the result, so `CallHost` handles neither.
  spec.Params = {Param(row.typeParam, ValueType::String(), kNone, row.typeDescription),
                 Param("attrs", ValueType::Dynamic(), kNone, row.attrsDescription)};
  spec.ReturnType = value::StaticReturnType(ValueType::Dynamic());
  return spec;
}

FunctionPtr MakeHostRow(const HostRow& row, const trace::Context& ctx, HostFunction host) {
  value::FunctionSpec spec = HostSpec(row);
  // The closure owns copies of the row, the context and the callback, so the function can outlive
  // this call's arguments. Anything the callback itself captured by reference must still outlive
  // the function.
  spec.Impl = [row, ctx, host = std::move(host)](std::span<const TypedValue> args, const ValueType&,
                                                 const value::CallInfo&) -> CallResult {
    return CallHost(row, ctx, &host, args);
  };
  return value::Function::Make(std::move(spec));
}

// The row that calls the `which` callback of the evaluation bound to the calling thread.
FunctionPtr MakeBoundHostRow(const HostRow& row, HostFunction Callbacks::*which) {
  value::FunctionSpec spec = HostSpec(row);
  spec.Impl = [row, which](std::span<const TypedValue> args, const ValueType&,
                           const value::CallInfo&) -> CallResult {
    // Looked up on each call and not in the maker, because one shared function serves different
    // evaluations on different threads.
    const HostScope* bound = HostScope::Current();
    // `CallHost` takes its context by reference, so the unbound case has to supply one. It goes
    // unused there, as a null host returns before the span is opened.
    static const trace::Context none;
    if (bound == nullptr) return CallHost(row, none, nullptr, args);
    // The member pointer selects the callback from the bound set. The set is not copied, which
    // relies on the callbacks outliving the scope.
    return CallHost(row, bound->Ctx(), &(bound->HostCallbacks().*which), args);
  };
  return value::Function::Make(std::move(spec));
}

const HostRow kGetResources{
    "resource_type",
    "The type of resources to retrieve.",
    "The set of attributes that must match for a resource to be returned.",
    "Get matching resources from the current Orvane configuration.",
    "core::getresources is not available: no GetResources callback was registered",
    "policy.callback.get_resources",
    "policy.callback.resource_type"};

const HostRow kGetDataSource{
    "data_source_type",
    "The type of data source to retrieve.",
    "The set of attributes for the data source.",
    "Get a data source using the current Orvane provider.",
    "core::getdatasource is not available: no GetDataSource callback was registered",
    "policy.callback.get_datasource",
    "policy.callback.datasource_type"};

}  // namespace

FunctionPtr MakeGetResources(const trace::Context& ctx, const Callbacks& callbacks) {
  return MakeHostRow(kGetResources, ctx, callbacks.GetResources);
}

FunctionPtr MakeGetDataSource(const trace::Context& ctx, const Callbacks& callbacks) {
  return MakeHostRow(kGetDataSource, ctx, callbacks.GetDataSource);
}

FunctionPtr MakeBoundGetResources() {
  return MakeBoundHostRow(kGetResources, &Callbacks::GetResources);
}

FunctionPtr MakeBoundGetDataSource() {
  return MakeBoundHostRow(kGetDataSource, &Callbacks::GetDataSource);
}

}  // namespace ovpolicy::policy::lang
