// The project's HTTP client: GET requests on libcurl with our own redirect loop, proxies from
// the environment, TLS verification always on and cancellation through a trace context. Only
// http and https URLs are fetched, on every hop; only the caller's headers are sent (curl's
// default Accept is removed, and no Accept-Encoding is asked for).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "trace/context.h"

namespace ovpolicy::http {

/// Loads and initialises libcurl once per process; call it at start-up, before any thread
/// sends. A library that cannot be loaded fails every request with the reason.
void GlobalInit();

/// One request header; an empty value is sent as a header with no value.
struct Header {
  std::string Name;
  std::string Value;
  /// Also sent once a redirect has left the first URL's origin (for harmless headers only,
  /// such as User-Agent; credentials never).
  bool CrossOrigin = false;
};

/// A GET request: the URL and the headers sent to its origin.
struct Request {
  std::string Url;
  std::vector<Header> Headers;
  /// When set, the body of a 200 response goes here piece by piece instead of into
  /// `Response::Body` (and `MaxBodyBytes` does not apply to it); returning false ends the
  /// transfer with a failure during the body.
  std::function<bool(std::string_view)> BodySink = nullptr;
};

/// The final response of a request.
struct Response {
  std::string Status;  // the status line after the protocol, e.g. "404 Not Found"
  int StatusCode = 0;
  std::string Body;
  std::string Url;  // the URL that answered, after redirects
};

/// Why a request failed: the URL of the hop that failed and what went wrong.
struct RequestError {
  std::string Url;
  std::string Detail;
  /// True when `detail` is the transport library's text, which may quote parts of the URL.
  bool FromLibrary = false;
  /// The final status had arrived (`StatusCode`) and reading its body failed; else the request
  /// failed before any final response.
  bool DuringBody = false;
  int StatusCode = 0;
  /// The body passed `ClientOptions::MaxBodyBytes`.
  bool BodyTooLarge = false;
  /// The context's error, when the context ended the transfer.
  std::optional<errors::Error> ContextError = std::nullopt;
  /// `Get "URL": detail`.
  std::string Message() const;
  /// `Message()` as an error that wraps `ContextError` when there is one.
  errors::Error ToError() const;
};

/// The limits of one client; a zero duration means no limit.
struct ClientOptions {
  std::chrono::milliseconds Timeout{30000};  // over the whole chain of redirects
  std::size_t MaxBodyBytes = std::size_t{10} << 20;
  int MaxRedirects = 10;
  std::chrono::milliseconds ConnectTimeout{0};  // name lookup and TCP connection, per hop
  std::chrono::milliseconds TlsTimeout{0};      // TLS handshake once TCP is connected
  std::chrono::milliseconds HeaderTimeout{0};   // from sending a request to its response head
  // Receiving fewer than `StallBytes` (at least one) in any window this long, from the moment
  // the request is sent; `OVPOLICY_TEST_STALL_WINDOW_MS` in the environment may shorten it.
  std::chrono::milliseconds StallTimeout{0};
  std::size_t StallBytes = 1024;
  std::chrono::seconds KeepAlive{0};     // TCP keep-alive probes after this idle time
  std::chrono::seconds IdleTimeout{90};  // an idle connection is reused within this time
  bool Http2 = false;                    // offer HTTP/2 on TLS connections
};

/// Sends GET requests. Every client of the process shares one pool of connections
/// (`ConnectionPool::Process`), so idle connections are reused and HTTP/2 connections carry
/// concurrent requests as streams.
/// Thread-safety: immutable; `Get` may be called from any number of threads at once.
class Client {
 public:
  /// A client with `options`; a stall window that the environment shortens is read here.
  explicit Client(ClientOptions options = {});

  /// Sends `req`, following redirects, and reads the whole body. Any status is a response;
  /// `ctx`'s stop token and deadline end the transfer early. Headers other than `CrossOrigin`
  /// ones are dropped once a redirect leaves the first URL's origin (scheme, host and port). A
  /// URL without a scheme fails with `unsupported protocol scheme ""`. The CA certificates that
  /// `SSL_CERT_FILE` names are read from a regular file only (a named pipe would never end).
  errors::Result<Response, RequestError> Get(const trace::Context& ctx, const Request& req) const;

 private:
  ClientOptions options_;
};

}  // namespace ovpolicy::http
