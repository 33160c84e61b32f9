/*
 * Makes the function that sends one HTTP GET request and returns the status, status code and body
 * as an object. `HttpSpec` and `Send` are common to both makers; one fixes the context and the
 * `sent` callback when the function is made, the other takes them from the evaluation bound to the
 * calling thread. `Send` checks the headers, opens a span, checks the URL, calls `sent` and only
 * then performs the request.
 */
#include "policy/lang/http_request.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/header.h"
#include "policy/lang/host_scope.h"
#include "trace/span.h"
#include "unicode/quote.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {

namespace {

using value::CallError;
using value::TypedValue;
using value::ValueType;

// Positions in `args`, which must follow the order of `Params` in `HttpSpec`. They also tell
// `info.Show` which argument a quoted text comes from.
constexpr std::size_t kUrl = 0;
constexpr std::size_t kHeaders = 1;

value::Expected<TypedValue, CallError> Send(const trace::Context& ctx,
                                            const http::ClientOptions& options,
                                            const std::function<void()>& sent,
                                            std::span<const TypedValue> args,
                                            const value::CallInfo& info) {
  std::string_view url = args[kUrl].AsString();
  // Canonical name to value; keys are visited in byte order, so of keys that differ only in
  // case the last in byte order wins.
  std::map<std::string, std::string> headers;
  bool unknown = false;
  if (!args[kHeaders].IsNull()) {
    for (const value::Element& e : args[kHeaders].Elements()) {
      std::string_view name = e.Key.AsString();
      // Checked before the value, so an invalid name is reported even when its value is still
      // unknown.
      if (!http::IsToken(name)) {
        return CallError::Arg(kHeaders, "header name " + unicode::Quote(info.Show(kHeaders, name)) +
                                            " is not a valid HTTP token");
      }
      if (!e.Value.IsKnown()) {
        // Noted without leaving the loop, so that the remaining headers are still checked: a null
        // value further on gives an error instead of an unknown result.
        unknown = true;
        continue;
      }
      if (e.Value.IsNull()) {
        return CallError::Arg(
            kHeaders, "header " + unicode::Quote(info.Show(kHeaders, name)) + " has a null value");
      }
      std::string_view v = e.Value.AsString();
      // A line break would end the header early and turn the rest of the value into further lines
      // of the request.
      if (http::HasLineBreakOrNul(v)) {
        return CallError::Arg(kHeaders, "value of header " +
                                            unicode::Quote(info.Show(kHeaders, name)) +
                                            " contains a CR, LF or NUL character");
      }
      // For example, `X-Id` and `x-id` share one canonical name. Upper case sorts before lower
      // case in bytes, so `x-id` comes second and its value replaces the first.
      headers[http::CanonicalHeaderKey(name)] = v;
    }
  }
  // Returns before the span and before `sent`, so a call with an unknown header value makes no
  // request and leaves no trace of one.
  if (unknown) return value::UnknownVal(ValueType::Dynamic());

  trace::Span span(ctx, "policy.callback.http_request");
  span.SetAttribute("http.request.method", "GET");
  // The span is already open here, so unlike the header errors this one is recorded in the trace
  // as well.
  if (http::HasLineBreakOrNul(url)) {
    std::string text = "invalid URL: it contains a NUL, CR or LF character";
    span.SetError(text);
    return CallError::Plain(std::move(text));
  }
  http::Request req{std::string(url), {}};
  // The map is sorted, so headers are added in the order of their canonical names. The values can
  // be moved out because the map is not read again.
  for (auto& [name, v] : headers) req.Headers.push_back({name, std::move(v)});
  // Called just before the attempt, so requests that then fail are reported too, while calls
  // turned down by the checks above are not.
  if (sent) sent();
  auto r = http::Client(options).Get(span.GetContext(), req);
  if (!r.ok()) {
    const http::RequestError& err = r.error();
    // The library's own wording may quote an argument, so it gives way to the fixed message as
    // soon as any argument was marked; other details are kept as they are.
    std::string text =
        "Get " + unicode::Quote(info.Show(kUrl, err.Url)) + ": " +
        (err.FromLibrary && info.AnyArgMarked() ? std::string(kSensitiveFailure) : err.Detail);
    span.SetError(text);
    return CallError::Plain(std::move(text));
  }
  const http::Response& resp = r.value();
  auto obj = value::ObjectVal({{"status", value::StringVal(resp.Status)},
                               {"statusCode", value::NumberIntVal(resp.StatusCode)},
                               {"body", value::StringVal(resp.Body)}});
  // Building the object can itself fail, and then the call ends with that message instead of
  // reading a value that is not there.
  if (!obj) return CallError::Plain(obj.error().Message());
  return std::move(*obj);
}

// The row's description, parameters and return type; each maker sets its own Impl.
value::FunctionSpec HttpSpec() {
  value::FunctionSpec spec;
  spec.Description =
      "Makes an HTTP GET request with the program's HTTP client and returns the response's "
      "status, status code and body.";
  spec.Params = {
      value::Parameter{"url", "The URL to make the HTTP request.", ValueType::String()},
      value::Parameter{"headers", "Optional HTTP headers to include with the request.",
                       ValueType::Map(ValueType::String()), /*allowNull=*/true},
  };
  spec.ReturnType = value::StaticReturnType(ValueType::Dynamic());
  return spec;
}

}  // namespace

std::shared_ptr<const value::Function> HttpRequestFunction(const trace::Context& ctx,
                                                           http::ClientOptions options,
                                                           std::function<void()> sent) {
  value::FunctionSpec spec = HttpSpec();
  // Context, options and callback are stored in the closure, so the function does not depend on
  // the lifetime of the maker's arguments.
  spec.Impl = [ctx, options, sent = std::move(sent)](
                  std::span<const TypedValue> args, const ValueType&, const value::CallInfo& info) {
    return Send(ctx, options, sent, args, info);
  };
  return value::Function::Make(std::move(spec));
}

std::shared_ptr<const value::Function> BoundHttpRequestFunction(http::ClientOptions options) {
  value::FunctionSpec spec = HttpSpec();
  spec.Impl = [options](std::span<const TypedValue> args, const ValueType&,
                        const value::CallInfo& info) {
    // `Send` takes references, so the unbound case needs real objects to refer to. Both are built
    // once and then only read, and the empty `unheard` is skipped by the test in `Send`.
    static const trace::Context none;
    static const std::function<void()> unheard;
    const HostScope* bound = HostScope::Current();
    // Without a bound evaluation the request is still made, unlike the host rows, which return an
    // error; it just has no parent span and nobody to notify.
    if (bound == nullptr) return Send(none, options, unheard, args, info);
    return Send(bound->Ctx(), options, bound->HostCallbacks().HttpRequestSent, args, info);
  };
  return value::Function::Make(std::move(spec));
}

}  // namespace ovpolicy::policy::lang
