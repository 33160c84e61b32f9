#include "http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "http/header.h"
#include "http/proxy.h"
#include "unicode/casefold.h"
#include "unicode/quote.h"

namespace ovpolicy::http {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string RequestError::Message() const {
  return "Get " + unicode::Quote(url) + ": " + detail;
}

errors::Error RequestError::ToError() const {
  if (contextError) return errors::Error(Message(), *contextError);
  return errors::Error(Message());
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The scheme, host and port of a URL (the port filled in from the scheme when absent).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  auto part = [&](CURLUPart p, unsigned flags, std::string& out) {
    char* s = nullptr;
    if (curl_url_get(u.get(), p, &s, flags) != CURLUE_OK) return false;
    out = s;
    curl_free(s);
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

// What one transfer collected, and the clocks of its limits.
struct Transfer {
  const trace::Context* ctx = nullptr;
  const ClientOptions* options = nullptr;
  CURL* easy = nullptr;
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
  bool headersDone = false;  // the head of a response other than 1xx has ended
  int headStatus = 0;        // the status of the response being read
  std::string statusLine;
  std::string body;
  Clock::time_point start;
  Clock::time_point lastActivity;
  std::string limitError;  // set when a limit of ours ended the transfer
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  t->lastActivity = Clock::now();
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
  t->lastActivity = Clock::now();
  std::size_t len = size * n;
  if (t->body.size() + len > t->maxBody) {
    t->bodyTooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, len);
  return len;
}

// Checks our own limits; returns the time until the next one could fire.
std::chrono::milliseconds CheckLimits(Transfer& t) {
  using std::chrono::milliseconds;
  const ClientOptions& o = *t.options;
  const auto now = Clock::now();
  milliseconds next(1000);
  if (o.stallTimeout.count() > 0) {
    const auto quiet = std::chrono::duration_cast<milliseconds>(now - t.lastActivity);
    if (quiet >= o.stallTimeout) {
      t.limitError = "no data received for " + FormatLimit(o.stallTimeout);
      return milliseconds(0);
    }
    next = std::min(next, o.stallTimeout - quiet);
  }
  if (o.headerTimeout.count() > 0 && !t.headersDone) {
    curl_off_t sentUs = 0;  // when the request went out, from the start of the transfer
    if (curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &sentUs) == CURLE_OK && sentUs > 0) {
      const auto waited = std::chrono::duration_cast<milliseconds>(
          now - (t.start + std::chrono::microseconds(sentUs)));
      if (waited >= o.headerTimeout) {
        t.limitError = "timeout awaiting response headers";
        return milliseconds(0);
      }
      next = std::min(next, o.headerTimeout - waited);
    }
  }
  return std::max(next, milliseconds(1));
}

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  if (t->ctx->Done()) return 1;
  CheckLimits(*t);
  return t->limitError.empty() ? 0 : 1;
}

std::string ContextError(const trace::Context& ctx) {
  return ctx.StopToken().stop_requested() ? "request cancelled" : "context deadline exceeded";
}

// The outcome of one hop.
struct Hop {
  CURLcode code = CURLE_OK;
  std::string curlText;
  long statusCode = 0;
  std::optional<std::string> location;
  bool stopped = false;  // the context ended the transfer
};

// Runs one transfer on a multi handle of its own so a stop request wakes it at once.
Hop Perform(CURL* easy, const trace::Context& ctx, Transfer& t) {
  Hop hop;
  t.start = t.lastActivity = Clock::now();
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  curl_multi_add_handle(multi.get(), easy);
  {
    std::stop_callback wake(ctx.StopToken(), [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK || running == 0) break;
      if (ctx.Done()) {
        hop.stopped = true;
        break;
      }
      const auto untilLimit = CheckLimits(t);
      if (!t.limitError.empty()) break;
      int waitMs = static_cast<int>(untilLimit.count());
      if (ctx.Deadline()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.Deadline() -
                                                                          Clock::now());
        waitMs = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, waitMs));
      }
      curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }
  }
  if (!hop.stopped && t.limitError.empty()) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) hop.code = msg->data.result;
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  if (hop.code == CURLE_ABORTED_BY_CALLBACK && t.limitError.empty()) hop.stopped = true;
  if (!hop.stopped && t.limitError.empty() && hop.code == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &hop.statusCode);
    char* loc = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc != nullptr) {
      hop.location = loc;
    }
  }
  return hop;
}

bool IsRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

void SetTls(CURL* h) {
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dir);
  }
}

// Reports whether `url` names a scheme ("scheme://..."); curl would guess one otherwise.
bool HasScheme(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : url.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::isalpha(static_cast<unsigned char>(url[0])) != 0;
}

// Builds a header list; null on allocation failure of a non-empty list.
std::unique_ptr<curl_slist, SlistDeleter> HeaderList(const std::vector<Header>& headers, bool crossOnly) {
  std::unique_ptr<curl_slist, SlistDeleter> list;
  bool accept = false;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const Header& h : headers) {
    if (crossOnly && !h.crossOrigin) continue;
    if (h.name.size() == 6 && unicode::EqualFold(h.name, "Accept")) accept = true;
    if (!add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return nullptr;
  }
  if (!accept && !add("Accept:")) return nullptr;  // removes curl's default "Accept: */*"
  return list;
}

}  // namespace

errors::Result<Response, RequestError> Client::Get(const trace::Context& ctx,
                                                   const Request& req) const {
  std::string url = req.url;
  if (HasLineBreakOrNul(url)) {
    return RequestError{url, "invalid URL: it contains a NUL, CR or LF character"};
  }
  if (!HasScheme(url)) return RequestError{url, "unsupported protocol scheme \"\""};
  for (const Header& h : req.headers) {
    if (!IsToken(h.name)) {
      return RequestError{url, "header name " + unicode::Quote(h.name) + " is not a valid HTTP token"};
    }
    if (HasLineBreakOrNul(h.value)) {
      return RequestError{url, "value of header " + unicode::Quote(h.name) +
                                   " contains a CR, LF or NUL character"};
    }
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers = HeaderList(req.headers, false);
  std::unique_ptr<curl_slist, SlistDeleter> crossHeaders = HeaderList(req.headers, true);
  if (!headers || !crossHeaders) return RequestError{url, "out of memory"};

  const bool overall = options_.timeout.count() > 0;
  const auto deadline = Clock::now() + options_.timeout;
  bool sendHeaders = true;
  std::optional<Origin> origin = OriginOf(url);
  // One transfer handle for the whole chain, so a same-host redirect reuses its connection.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return RequestError{url, "cannot create a transfer"};
  CURL* h = easy.get();
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (overall && left.count() <= 0) {
      return RequestError{url, "timeout of " + std::to_string(options_.timeout.count()) +
                                   " ms exceeded"};
    }
    curl_easy_reset(h);
    Transfer t;
    t.ctx = &ctx;
    t.options = &options_;
    t.easy = h;
    t.maxBody = options_.maxBodyBytes;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(options_.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (overall) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    long connectMs = overall ? static_cast<long>(left.count()) : 0L;
    if (options_.connectTimeout.count() > 0 && (connectMs == 0 || options_.connectTimeout.count() < connectMs)) {
      connectMs = static_cast<long>(options_.connectTimeout.count());
    }
    if (connectMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    if (options_.keepAlive.count() > 0) {
      curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.keepAlive.count()));
      curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.keepAlive.count()));
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    ProxySetting proxy = ProxyFromEnvironment(origin ? origin->scheme : "");
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
    SetTls(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, sendHeaders ? headers.get() : crossHeaders.get());

    Hop hop = Perform(h, ctx, t);
    const bool body = t.headersDone && !IsRedirect(t.headStatus);
    auto fail = [&](std::string detail, bool fromLibrary) {
      RequestError e{url, std::move(detail), fromLibrary};
      e.duringBody = body;
      e.statusCode = body ? t.headStatus : 0;
      return e;
    };
    if (hop.stopped) {
      RequestError e = fail(ContextError(ctx), false);
      e.contextError = ctx.Err();
      if (!e.contextError) e.contextError = errors::Error("context cancelled", errors::Kind::Cancelled);
      return e;
    }
    if (!t.limitError.empty()) return fail(t.limitError, false);
    if (t.bodyTooLarge) {
      RequestError e = fail("response body exceeds " + std::to_string(options_.maxBodyBytes) + " bytes", false);
      e.bodyTooLarge = true;
      return e;
    }
    if (hop.code != CURLE_OK) {
      std::string text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(hop.code);
      return fail(text, true);
    }
    if (IsRedirect(hop.statusCode) && hop.location) {
      if (redirects >= options_.maxRedirects) {
        return RequestError{url, "stopped after " + std::to_string(options_.maxRedirects) +
                                     " redirects"};
      }
      std::optional<Origin> next = OriginOf(*hop.location);
      if (!next || !origin || !(*next == *origin)) sendHeaders = false;
      origin = std::move(next);
      url = *hop.location;
      continue;
    }
    Response r;
    r.status = std::move(t.statusLine);
    r.statusCode = static_cast<int>(hop.statusCode);
    r.body = std::move(t.body);
    r.url = url;
    return r;
  }
}

}  // namespace ovpolicy::http
