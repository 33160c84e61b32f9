// The host functions an evaluation's caller supplies to the policy function table.
#pragma once

#include <functional>
#include <string_view>

#include "errors/error.h"
#include "trace/context.h"
#include "value/error.h"
#include "value/typed_value.h"

// Thread-safety: the callbacks are called from the walk's worker threads; what a caller supplies
// must be safe from any thread.
namespace ovpolicy::policy::lang {

/// A host function: given the calling function's context (its span is current), a resource or
/// data-source type and the attribute object without marks, it returns the function's result,
/// used unchanged, or an error whose text the policy author sees. It may be called from several
/// threads at once.
using HostFunction = std::function<value::Expected<value::TypedValue, errors::Error>(
    const trace::Context& ctx, std::string_view typeName, const value::TypedValue& attrs)>;

/// Told, from the calling walk thread, that the HTTP function is about to send a request.
using RequestObserver = std::function<void()>;

/// The host functions of one evaluation; either may be empty, and then the policy function that
/// needs it fails. `HttpRequestSent`, when set, hears of every request the HTTP function sends.
struct Callbacks {
  HostFunction GetResources;
  HostFunction GetDataSource;
  RequestObserver HttpRequestSent;
};

}  // namespace ovpolicy::policy::lang
