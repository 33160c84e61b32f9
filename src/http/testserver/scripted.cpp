#include "http/testserver/scripted.h"

#include <algorithm>

namespace ovpolicy::http::testserver {

ScriptedServer::ScriptedServer(bool tls) : server_(tls ? Server::Https() : Server::Http()) {
  server_->routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    ScriptedResponse r;
    r.status = 404;
    {
      std::lock_guard<std::mutex> lock(mu_);
      LoggedRequest logged{req.target, {}, std::chrono::steady_clock::now()};
      for (const auto& [name, value] : req.headers) {
        // The library adds the peer's addresses to the headers it parsed.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        logged.headers.emplace_back(name, value);
      }
      log_.push_back(std::move(logged));
      auto it = routes_.find(req.path);
      if (it != routes_.end() && !it->second.empty()) {
        std::size_t& n = used_[req.path];
        r = it->second[std::min(n, it->second.size() - 1)];
        ++n;
      }
    }
    if (r.truncate < 0 && r.delay.count() > 0) server_->WaitForStop(r.delay);
    res.status = r.status;
    if (!r.redirect.empty()) res.set_header("Location", r.redirect);
    if (r.noLength) {
      const std::size_t n = r.truncate < 0 ? r.body.size() : std::min<std::size_t>(r.truncate, r.body.size());
      auto body = std::make_shared<std::string>(r.body.substr(0, n));
      res.set_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
        sink.done();
        return true;
      });
      return;
    }
    if (r.truncate < 0) {
      res.set_content(r.body, "application/json");
      return;
    }
    const std::size_t sent = std::min<std::size_t>(static_cast<std::size_t>(r.truncate), r.body.size());
    auto body = std::make_shared<std::string>(r.body);
    res.set_content_provider(body->size(), "application/json",
                             [this, body, sent, delay = r.delay](std::size_t offset, std::size_t,
                                                                 httplib::DataSink& sink) {
                               if (offset < sent) {
                                 sink.write(body->data() + offset, sent - offset);
                                 return true;
                               }
                               if (delay.count() > 0) server_->WaitForStop(delay);
                               return false;  // drops the connection mid-body
                             });
  });
}

void ScriptedServer::Add(const std::string& path, std::vector<ScriptedResponse> responses) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(responses);
}

std::vector<LoggedRequest> ScriptedServer::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

}  // namespace ovpolicy::http::testserver
