// The project's HTTP client: GET requests on libcurl with our own redirect loop, proxies from
// the environment, TLS verification always on and cancellation through a trace context.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "errors/error.h"
#include "trace/context.h"

namespace ovpolicy::http {

/// Initialises libcurl once per process; call it at start-up, before any thread sends.
void GlobalInit();

/// One request header; an empty value is sent as a header with no value.
struct Header {
  std::string name;
  std::string value;
};

/// A GET request: the URL and the headers sent to its origin.
struct Request {
  std::string url;
  std::vector<Header> headers;
};

/// The final response of a request.
struct Response {
  std::string status;  // the status line after the protocol, e.g. "404 Not Found"
  int statusCode = 0;
  std::string body;
  std::string url;  // the URL that answered, after redirects
};

/// Why a request failed: the URL of the hop that failed and what went wrong.
struct RequestError {
  std::string url;
  std::string detail;
  /// True when `detail` is the transport library's text, which may quote parts of the URL.
  bool fromLibrary = false;
  /// `Get "URL": detail`.
  std::string Message() const;
};

/// The limits of one client.
struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // over the whole chain of redirects
  std::size_t maxBodyBytes = std::size_t{10} << 20;
  int maxRedirects = 10;
};

/// Sends GET requests; each call uses its own transfer, so one client serves many threads.
class Client {
 public:
  /// A client with `options`.
  explicit Client(ClientOptions options = {}) : options_(options) {}

  /// Sends `req`, following redirects, and reads the whole body. Any status is a response;
  /// `ctx`'s stop token and deadline end the transfer early. Headers are dropped once a
  /// redirect leaves the first URL's origin (scheme, host and port).
  errors::Result<Response, RequestError> Get(const trace::Context& ctx, const Request& req) const;

 private:
  ClientOptions options_;
};

}  // namespace ovpolicy::http
