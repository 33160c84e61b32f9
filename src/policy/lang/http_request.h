// The policy function core::gethttprequest: an HTTP GET request through the project's client.
#pragma once

#include <functional>
#include <memory>

#include "http/client.h"
#include "policy/lang/function_helpers.h"
#include "trace/context.h"
#include "value/function.h"

// Thread-safety: the function keeps no state of its own; safe from any thread.
namespace ovpolicy::policy::lang {

/// core::gethttprequest(url, headers), its requests bound to `ctx` (a stopped context ends
/// them) and sent with a client of `options` (the 30-second limit and 10 MiB body bound by
/// default). The result is an object {status, statusCode, body}; every status is a result.
/// `sent`, when set, is called before each request goes out.
std::shared_ptr<const value::Function> HttpRequestFunction(const trace::Context& ctx,
                                                           http::ClientOptions options = {},
                                                           std::function<void()> sent = {});

/// The same function, its requests bound to the context of the evaluation bound to the calling
/// thread (`HostScope`), or to none.
std::shared_ptr<const value::Function> BoundHttpRequestFunction(http::ClientOptions options = {});

}  // namespace ovpolicy::policy::lang
