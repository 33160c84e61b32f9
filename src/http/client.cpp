#include "http/client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "http/connection_pool.h"
#include "http/curl_library.h"
#include "http/header.h"
#include "http/proxy.h"
#include "platform/regular_file.h"
#include "unicode/casefold.h"
#include "unicode/quote.h"

namespace ovpolicy::http {

void GlobalInit() { (void)LoadCurl(); }

std::string RequestError::Message() const { return "Get " + unicode::Quote(Url) + ": " + Detail; }

errors::Error RequestError::ToError() const {
  if (ContextError) return errors::Error(Message(), *ContextError);
  return errors::Error(Message());
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().EasyCleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().SlistFreeAll(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { Curl().UrlCleanup(u); }
};

// The scheme, host and port of a URL (the port filled in from the scheme when absent).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(Curl().Url());
  if (!u || Curl().UrlSet(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  auto part = [&](CURLUPart p, unsigned flags, std::string& out) {
    char* s = nullptr;
    if (Curl().UrlGet(u.get(), p, &s, flags) != CURLUE_OK) return false;
    out = s;
    Curl().Free(s);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
    return std::nullopt;
  }
  std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return o;
}

// Formats a limit for messages: "90s" or "250ms".
std::string FormatLimit(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// A socket libcurl opened for a connection of this transfer: its descriptor and its inode, so
// that a descriptor number reused after libcurl closed it is not taken for it.
struct OpenedSocket {
  curl_socket_t fd = CURL_SOCKET_BAD;
  ino_t inode = 0;
};

// What one transfer collected, and the clocks of its limits. Filled and read on the pool's
// thread while the transfer runs, read by the caller afterwards.
struct Transfer {
  const trace::Context* ctx = nullptr;
  const ClientOptions* options = nullptr;
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
  const std::function<bool(std::string_view)>* sink = nullptr;
  bool sinkStopped = false;
  bool headersDone = false;  // the head of a response other than 1xx has ended
  int headStatus = 0;        // the status of the response being read
  std::string statusLine;
  std::string body;
  Clock::time_point start;
  Clock::time_point lastActivity;
  // The latest arrivals (time, bytes), fewest that hold `StallBytes`, and their sum: the oldest
  // carries the byte that a stall window must still cover.
  std::deque<std::pair<Clock::time_point, std::size_t>> arrivals;
  std::size_t arrived = 0;
  std::vector<OpenedSocket> sockets;
  std::optional<Clock::time_point> tcpConnected;  // a socket of ours reached its peer
  std::optional<Clock::time_point> ready;  // connected (TLS included) or reused; request sent next
  std::string limitError;                  // set when a limit of ours ended the transfer
};

// Notes `n` bytes received now, for the stall window.
void Arrived(Transfer& t, std::size_t n) {
  t.lastActivity = Clock::now();
  if (n == 0) return;
  t.arrivals.emplace_back(t.lastActivity, n);
  t.arrived += n;
  const std::size_t need = std::max<std::size_t>(t.options->StallBytes, 1);
  while (t.arrivals.size() > 1 && t.arrived - t.arrivals.front().second >= need) {
    t.arrived -= t.arrivals.front().second;
    t.arrivals.pop_front();
  }
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  Arrived(*t, size * n);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, a proxy's CONNECT answer, or the final one).
    std::size_t sp = line.find(' ');
    line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    t->statusLine = std::string(line);
    t->headStatus = std::atoi(t->statusLine.c_str());
    t->body.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (t->headStatus >= 200) t->headersDone = true;
  }
  return size * n;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::size_t len = size * n;
  Arrived(*t, len);
  if (t->sink != nullptr && *t->sink && t->headStatus == 200) {
    if ((*t->sink)(std::string_view(data, len))) return len;
    t->sinkStopped = true;
    return 0;
  }
  if (t->body.size() + len > t->maxBody) {
    t->bodyTooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, len);
  return len;
}

// Opens the sockets of new connections ourselves, to learn when TCP is connected: libcurl
// reports the connect time only once the TLS handshake is done as well.
curl_socket_t OnOpenSocket(void* p, curlsocktype purpose, curl_sockaddr* addr) {
  const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  if (purpose == CURLSOCKTYPE_IPCXN) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) static_cast<Transfer*>(p)->sockets.push_back({fd, st.st_ino});
  }
  return fd;
}

// Called once the connection is ready (TLS done) or reused, just before the request is sent.
int OnReady(void* p, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(p);
  t->ready = t->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Whether one of the transfer's own sockets has reached its peer.
bool SocketConnected(const Transfer& t) {
  for (const OpenedSocket& s : t.sockets) {
    struct stat st {};
    if (::fstat(s.fd, &st) != 0 || st.st_ino != s.inode) continue;  // closed by libcurl meanwhile
    sockaddr_storage peer{};
    socklen_t len = sizeof(peer);
    if (::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) return true;
  }
  return false;
}

// Checks our own limits; returns the time until the next one could fire.
std::chrono::milliseconds CheckLimits(Transfer& t) {
  using std::chrono::milliseconds;
  const ClientOptions& o = *t.options;
  const auto now = Clock::now();
  milliseconds next(1000);
  auto within = [&](Clock::time_point from, milliseconds limit, const char* error) {
    if (limit.count() <= 0) return true;
    const auto spent = std::chrono::duration_cast<milliseconds>(now - from);
    if (spent >= limit) {
      t.limitError = error;
      return false;
    }
    next = std::min(next, limit - spent);
    return true;
  };
  if (!t.ready) {
    // Connecting: first name lookup and TCP, then the TLS handshake, each with its own limit.
    if (!t.tcpConnected && SocketConnected(t)) t.tcpConnected = now;
    if (!t.tcpConnected)
      return within(t.start, o.ConnectTimeout, "timeout connecting to the server")
                 ? next
                 : milliseconds(0);
    return within(*t.tcpConnected, o.TlsTimeout, "TLS handshake timeout") ? next : milliseconds(0);
  }
  if (o.StallTimeout.count() > 0) {
    // Fewer than `need` bytes in the window that ends now: the window reaches back past the
    // arrival of the need-th latest byte, or past the request when not that many came.
    const std::size_t need = std::max<std::size_t>(o.StallBytes, 1);
    const Clock::time_point from = t.arrived >= need ? t.arrivals.front().first : *t.ready;
    const auto spent = std::chrono::duration_cast<milliseconds>(now - from);
    if (spent >= o.StallTimeout) {
      t.limitError = need == 1 ? "no data received for " + FormatLimit(o.StallTimeout)
                               : "less than " + std::to_string(need) + " bytes received in " +
                                     FormatLimit(o.StallTimeout);
      return milliseconds(0);
    }
    next = std::min(next, o.StallTimeout - spent);
  }
  if (!t.headersDone && !within(*t.ready, o.HeaderTimeout, "timeout awaiting response headers"))
    return milliseconds(0);
  return std::max(next, milliseconds(1));
}

std::string ContextError(const trace::Context& ctx) {
  return ctx.StopToken().stop_requested() ? "request cancelled" : "context deadline exceeded";
}

// The outcome of one hop.
struct Hop {
  CURLcode code = CURLE_OK;
  long statusCode = 0;
  std::optional<std::string> location;
  bool stopped = false;  // the context ended the transfer
};

// Runs one transfer on the process's connection pool; our limits and the context end it early.
Hop Perform(CURL* easy, const trace::Context& ctx, Transfer& t) {
  Hop hop;
  t.start = t.lastActivity = Clock::now();
  auto check = [&]() -> std::optional<std::chrono::milliseconds> {
    if (ctx.Done()) return std::nullopt;
    auto next = CheckLimits(t);
    if (!t.limitError.empty()) return std::nullopt;
    if (ctx.Deadline()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.Deadline() - Clock::now());
      next = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), next);
    }
    return next;
  };
  const ConnectionPool::Outcome out = ConnectionPool::Process().Run(easy, ctx.StopToken(), check);
  if (out.EndedByCheck) {
    hop.stopped = t.limitError.empty();
    return hop;
  }
  hop.code = out.Code;
  if (hop.code == CURLE_OK) {
    Curl().EasyGetinfo(easy, CURLINFO_RESPONSE_CODE, &hop.statusCode);
    char* loc = nullptr;
    if (Curl().EasyGetinfo(easy, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc != nullptr) {
      hop.location = loc;
    }
  }
  return hop;
}

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The most the CA file of `SSL_CERT_FILE` may hold.
constexpr std::size_t kMaxCaFileBytes = std::size_t{16} << 20;

// The CA certificates that `SSL_CERT_FILE` names, read once per request from a regular file
// (libcurl would open a named pipe and wait for a writer for ever); none when it is not set.
errors::Result<std::optional<std::string>, std::string> CaFile() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return std::optional<std::string>();
  platform::FileContent c = platform::ReadRegularFile(file, kMaxCaFileBytes);
  if (!c.ok()) return "SSL_CERT_FILE: " + c.Failure.ToError(file).Message();
  return std::optional<std::string>(std::move(c.Bytes));
}

void SetTls(CURL* h, const std::optional<std::string>& caFile) {
  Curl().EasySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().EasySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().EasySetopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  Curl().EasySetopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (caFile) {
    curl_blob blob{const_cast<char*>(caFile->data()), caFile->size(), CURL_BLOB_COPY};
    Curl().EasySetopt(h, CURLOPT_CAINFO_BLOB, &blob);
    Curl().EasySetopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    Curl().EasySetopt(h, CURLOPT_CAPATH, dir);
    Curl().EasySetopt(h, CURLOPT_PROXY_CAPATH, dir);
  }
}

// Reports whether `url` names a scheme ("scheme://..."); curl would guess one otherwise.
bool HasScheme(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : url.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return std::isalpha(static_cast<unsigned char>(url[0])) != 0;
}

// Builds a header list; null on allocation failure of a non-empty list.
std::unique_ptr<curl_slist, SlistDeleter> HeaderList(const std::vector<Header>& headers,
                                                     bool crossOnly) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  bool accept = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = Curl().SlistAppend(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const Header& h : headers) {
    if (crossOnly && !h.CrossOrigin) continue;
    if (h.Name.size() == 6 && unicode::EqualFold(h.Name, "Accept")) accept = true;
    if (!add(h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value)) return nullptr;
  }
  if (!accept && !add("Accept:")) return nullptr;  // removes curl's default "Accept: */*"
  return list;
}

// The stall window that `OVPOLICY_TEST_STALL_WINDOW_MS` asks for when it is shorter than
// `window` (a positive whole number of milliseconds); else `window`. It only ever shortens.
std::chrono::milliseconds StallWindow(std::chrono::milliseconds window) {
  const char* text = std::getenv("OVPOLICY_TEST_STALL_WINDOW_MS");
  if (window.count() <= 0 || text == nullptr) return window;
  const std::string_view v(text);
  long long ms = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
  if (ec != std::errc() || end != v.data() + v.size() || ms <= 0 || ms >= window.count())
    return window;
  return std::chrono::milliseconds(ms);
}

}  // namespace

Client::Client(ClientOptions options) : options_(options) {
  options_.StallTimeout = StallWindow(options_.StallTimeout);
}

errors::Result<Response, RequestError> Client::Get(const trace::Context& ctx,
                                                   const Request& req) const {
  std::string url = req.Url;
  if (HasLineBreakOrNul(url)) {
    return RequestError{url, "invalid URL: it contains a NUL, CR or LF character"};
  }
  if (!HasScheme(url)) return RequestError{url, "unsupported protocol scheme \"\""};
  for (const Header& h : req.Headers) {
    if (!IsToken(h.Name)) {
      return RequestError{url,
                          "header name " + unicode::Quote(h.Name) + " is not a valid HTTP token"};
    }
    if (HasLineBreakOrNul(h.Value)) {
      return RequestError{
          url, "value of header " + unicode::Quote(h.Name) + " contains a CR, LF or NUL character"};
    }
  }
  if (const errors::Result<const CurlLibrary*> lib = LoadCurl(); !lib.ok()) {
    return RequestError{url, lib.error().Message()};
  }
  const auto caFile = CaFile();
  if (!caFile.ok()) return RequestError{url, caFile.error()};
  std::unique_ptr<curl_slist, SlistDeleter> headers = HeaderList(req.Headers, false);
  std::unique_ptr<curl_slist, SlistDeleter> crossHeaders = HeaderList(req.Headers, true);
  if (!headers || !crossHeaders) return RequestError{url, "out of memory"};

  const bool overall = options_.Timeout.count() > 0;
  const auto deadline = Clock::now() + options_.Timeout;
  bool sendHeaders = true;
  std::optional<Origin> origin = OriginOf(url);
  // One transfer handle for the whole chain, so a same-host redirect reuses its connection.
  std::unique_ptr<CURL, EasyDeleter> easy(Curl().EasyInit());
  if (!easy) return RequestError{url, "cannot create a transfer"};
  CURL* h = easy.get();
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (overall && left.count() <= 0) {
      return RequestError{
          url, "timeout of " + std::to_string(options_.Timeout.count()) + " ms exceeded"};
    }
    Curl().EasyReset(h);
    Transfer t;
    t.ctx = &ctx;
    t.options = &options_;
    t.maxBody = options_.MaxBodyBytes;
    t.sink = &req.BodySink;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Curl().EasySetopt(h, CURLOPT_URL, url.c_str());
    Curl().EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().EasySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl().EasySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().EasySetopt(h, CURLOPT_HTTPGET, 1L);
    Curl().EasySetopt(
        h, CURLOPT_HTTP_VERSION,
        static_cast<long>(options_.Http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    Curl().EasySetopt(h, CURLOPT_NOSIGNAL, 1L);
    Curl().EasySetopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (overall) Curl().EasySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // libcurl bounds name lookup, TCP and TLS together; our own checks bound each phase.
    long connectMs = overall ? static_cast<long>(left.count()) : 0L;
    if (options_.ConnectTimeout.count() > 0 && options_.TlsTimeout.count() > 0) {
      const long phases =
          static_cast<long>((options_.ConnectTimeout + options_.TlsTimeout).count());
      if (connectMs == 0 || phases < connectMs) connectMs = phases;
    }
    if (connectMs > 0) Curl().EasySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    Curl().EasySetopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options_.IdleTimeout.count()));
    Curl().EasySetopt(h, CURLOPT_PIPEWAIT, 1L);  // wait for a new connection that may multiplex
    Curl().EasySetopt(h, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    Curl().EasySetopt(h, CURLOPT_OPENSOCKETDATA, &t);
    Curl().EasySetopt(h, CURLOPT_PREREQFUNCTION, &OnReady);
    Curl().EasySetopt(h, CURLOPT_PREREQDATA, &t);
    if (options_.KeepAlive.count() > 0) {
      Curl().EasySetopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
      Curl().EasySetopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.KeepAlive.count()));
      Curl().EasySetopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.KeepAlive.count()));
    }
    Curl().EasySetopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Curl().EasySetopt(h, CURLOPT_HEADERDATA, &t);
    Curl().EasySetopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().EasySetopt(h, CURLOPT_WRITEDATA, &t);
    ProxySetting proxy = ProxyFromEnvironment(origin ? origin->scheme : "");
    Curl().EasySetopt(h, CURLOPT_PROXY, proxy.Proxy.c_str());
    Curl().EasySetopt(h, CURLOPT_NOPROXY, proxy.NoProxy.c_str());
    SetTls(h, caFile.value());
    Curl().EasySetopt(h, CURLOPT_HTTPHEADER, sendHeaders ? headers.get() : crossHeaders.get());

    Hop hop = Perform(h, ctx, t);
    const bool body = t.headersDone && !IsRedirect(t.headStatus);
    auto fail = [&](std::string detail, bool fromLibrary) {
      RequestError e{url, std::move(detail), fromLibrary};
      e.DuringBody = body;
      e.StatusCode = body ? t.headStatus : 0;
      return e;
    };
    if (hop.stopped) {
      RequestError e = fail(ContextError(ctx), false);
      e.ContextError = ctx.Err();
      if (!e.ContextError)
        e.ContextError = errors::Error("context cancelled", errors::Kind::Cancelled);
      return e;
    }
    if (!t.limitError.empty()) return fail(t.limitError, false);
    if (t.sinkStopped) return fail("the receiver of the body stopped the transfer", false);
    if (t.bodyTooLarge) {
      RequestError e =
          fail("response body exceeds " + std::to_string(options_.MaxBodyBytes) + " bytes", false);
      e.BodyTooLarge = true;
      return e;
    }
    if (hop.code != CURLE_OK) {
      std::string text = errbuf[0] != '\0' ? errbuf : Curl().EasyStrerror(hop.code);
      return fail(text, true);
    }
    if (IsRedirect(hop.statusCode) && hop.location) {
      if (redirects >= options_.MaxRedirects) {
        return RequestError{
            url, "stopped after " + std::to_string(options_.MaxRedirects) + " redirects"};
      }
      std::optional<Origin> next = OriginOf(*hop.location);
      if (!next || !origin || !(*next == *origin)) sendHeaders = false;
      origin = std::move(next);
      url = *hop.location;
      continue;
    }
    Response r;
    r.Status = std::move(t.statusLine);
    r.StatusCode = static_cast<int>(hop.statusCode);
    r.Body = std::move(t.body);
    r.Url = url;
    return r;
  }
}

}  // namespace ovpolicy::http
