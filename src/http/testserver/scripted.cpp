/*
 * Plays back prepared responses over HTTP, HTTPS or HTTP/2 and records each request it receives.
 * Both back ends hand the request to Answer, which logs it and picks the next response for its
 * path under the mutex. The back end then acts out that response's redirect, delay or cut-off in
 * its own way. Delays use the back end's interruptible wait, so stopping the server does not have
 * to sit them out.
 */
#include "http/testserver/scripted.h"
#include "sync/mutex.h"

#include <algorithm>

namespace ovpolicy::http::testserver {

ScriptedResponse ScriptedServer::Answer(const std::string& target, const std::string& path,
                                        std::vector<std::pair<std::string, std::string>> headers) {
  ScriptedResponse r;
  r.Status = 404;
  sync::MutexLock lock(mu_);
  // Logged before the lookup, so requests that end in a 404 are recorded too.
  log_.push_back(LoggedRequest{target, std::move(headers), std::chrono::steady_clock::now()});
  auto it = routes_.find(path);
  if (it != routes_.end() && !it->second.empty()) {
    std::size_t& n = used_[path];
    // The last response repeats: with two in the list, requests one to four get entries 0, 1, 1
    // and 1.
    r = it->second[std::min(n, it->second.size() - 1)];
    ++n;
  }
  return r;
}

ScriptedServer::ScriptedServer(bool tls, bool http2) {
  // Exactly one back end is created, and the other methods choose by whether h2_ is set. Asking
  // for HTTP/2 without TLS gives the plain HTTP server.
  if (tls && http2) {
    h2_ = std::make_unique<H2Server>([this](const H2Request& req) {
      // The route is the target without its query: /a?x=1 is looked up as /a, and a target without
      // a question mark is used whole.
      const ScriptedResponse r =
          Answer(req.Target, req.Target.substr(0, req.Target.find('?')), req.Headers);
      // Answer has released the mutex by now, so a delayed response does not block requests on
      // other connections.
      if (r.Delay.count() > 0) h2_->WaitForStop(r.Delay);
      return H2Answer{r.Status, r.Redirect, r.Body, r.Truncate, r.NoLength};
    });
    return;
  }
  server_ = tls ? Server::Https() : Server::Http();
  server_->Routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : req.headers) {
      // The library adds the peer's addresses to the headers it parsed.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      headers.emplace_back(name, value);
    }
    const ScriptedResponse r = Answer(req.target, req.path, std::move(headers));
    // A truncated response is not held back here.
    if (r.Truncate < 0 && r.Delay.count() > 0) server_->WaitForStop(r.Delay);
    res.status = r.Status;
    if (!r.Redirect.empty()) res.set_header("Location", r.Redirect);
    if (r.NoLength) {
      const std::size_t n =
          r.Truncate < 0 ? r.Body.size() : std::min<std::size_t>(r.Truncate, r.Body.size());
      // The content provider runs after this handler has returned, so the body is shared with it
      // and not borrowed from r.
      auto body = std::make_shared<std::string>(r.Body.substr(0, n));
      res.set_content_provider("application/json",
                               [body](std::size_t offset, httplib::DataSink& sink) {
                                 if (offset < body->size())
                                   return sink.write(body->data() + offset, body->size() - offset);
                                 sink.done();
                                 return true;
                               });
      return;
    }
    if (r.Trickle.count() > 0) {
      // The whole length announced, then one byte per step: a peer that never stalls outright.
      auto body = std::make_shared<std::string>(r.Body);
      res.set_content_provider(
          body->size(), "application/json",
          [this, body, step = r.Trickle](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first byte goes out at once and each later one waits a step: three bytes at 100
            // ms take about 200 ms.
            if (offset > 0) server_->WaitForStop(step);
            return sink.write(body->data() + offset, 1);
          });
      return;
    }
    if (r.Truncate < 0) {
      res.set_content(r.Body, "application/json");
      return;
    }
    const std::size_t sent =
        std::min<std::size_t>(static_cast<std::size_t>(r.Truncate), r.Body.size());
    auto body = std::make_shared<std::string>(r.Body);
    res.set_content_provider(body->size(), "application/json",
                             [this, body, sent, delay = r.Delay](std::size_t offset, std::size_t,
                                                                 httplib::DataSink& sink) {
                               // The full length is announced, but the first call sends just the
                               // part before the cut. The next call starts at the cut, waits out
                               // the delay and then fails, so the client sees a stall followed by
                               // a lost connection.
                               if (offset < sent) {
                                 sink.write(body->data() + offset, sent - offset);
                                 return true;
                               }
                               if (delay.count() > 0) server_->WaitForStop(delay);
                               return false;  // drops the connection mid-body
                             });
  });
}

namespace {

// Deletes the server `p` owns while `p` still points at it: a handler reaches its server through
// the pointer until the server's end has joined it, where reset() would clear the pointer first.
template <class S>
void DeleteOwned(std::unique_ptr<S>& p) {
  if (!p) return;
  // The object is destroyed while the pointer is still set; release then clears it without a
  // second delete.
  p.get_deleter()(p.get());
  (void)p.release();
}

}  // namespace

// The servers stop first: their handlers use the script.
ScriptedServer::~ScriptedServer() {
  DeleteOwned(server_);
  DeleteOwned(h2_);
}

void ScriptedServer::Start() {
  if (h2_) {
    h2_->Start();
  } else {
    server_->Start();
  }
}

int ScriptedServer::Port() const { return h2_ ? h2_->Port() : server_->Port(); }

std::string ScriptedServer::Url(const std::string& path) const {
  return h2_ ? h2_->Url(path) : server_->Url(path);
}

int ScriptedServer::Accepted() const { return h2_ ? h2_->Accepted() : server_->Accepted(); }

void ScriptedServer::Add(const std::string& path, std::vector<ScriptedResponse> responses) {
  sync::MutexLock lock(mu_);
  // Replaces the path's earlier list. An empty list answers 404, like an unknown path.
  routes_[path] = std::move(responses);
}

std::vector<LoggedRequest> ScriptedServer::Log() const {
  sync::MutexLock lock(mu_);
  // Returns a copy made under the lock, so a test can inspect it while requests still arrive.
  return log_;
}

}  // namespace ovpolicy::http::testserver
