/*
 * Matches calls and answers that share one connection. On the client side, Call files a Pending
 * entry under a fresh sequence number, writes the message and sleeps; ReadLoop, on its own thread,
 * fills in the entry whose number comes back and wakes the callers. When reading fails, ReadLoop
 * fails the entries still waiting. On the server side, ServeServices reads one call at a time,
 * runs its method and writes the answer before reading the next.
 */
#include "plugrine/internal/netrpc/rpc.h"

#include "plugrine/internal/netrpc/message.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {

namespace {
constexpr const char* kShutDown = "connection is shut down";
using internal::netrpc::EncodeMessage;
using internal::netrpc::Message;
using internal::netrpc::ReadMessage;
}  // namespace

// The reader thread uses the other members at once, so reader_ must stay the last one declared.
RPCClient::RPCClient(std::shared_ptr<NetConn> conn)
    : conn_(std::move(conn)), reader_([this] { ReadLoop(); }) {}

RPCClient::~RPCClient() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void RPCClient::ReadLoop() {
  std::optional<errors::Error> why;
  for (;;) {
    auto m = ReadMessage(*conn_);
    if (!m.ok()) {
      why = m.error();
      break;
    }
    sync::MutexLock lock(mu_);
    auto it = pending_.find(m.value().Seq);
    if (it == pending_.end()) continue;  // an answer nobody waits for
    it->second->Done = true;
    if (!m.value().Error.empty()) it->second->Err = errors::Error(m.value().Error);
    it->second->Reply = m.value().Body;
    pending_.erase(it);
    cv_.notify_all();
  }
  sync::MutexLock lock(mu_);
  shutdown_ = true;
  for (auto& [seq, p] : pending_) {
    p->Done = true;
    // After a local Close the read error is only a consequence of it, so callers get the shutdown
    // text instead.
    p->Err = errors::Error(closed_ || why->Message() == "EOF" ? kShutDown : why->Message());
  }
  pending_.clear();
  cv_.notify_all();
}

errors::Result<RPCClient::Value> RPCClient::Call(const std::string& name, const Value& arg) {
  auto p = std::make_shared<Pending>();
  std::uint64_t seq = 0;
  {
    sync::MutexLock lock(mu_);
    if (shutdown_ || closed_) return errors::Error(kShutDown);
    seq = seq_++;
    // Filed before the write, because the answer may arrive before Write has returned.
    pending_[seq] = p;
  }
  {
    // Writes have their own lock so that whole messages go out unmixed while ReadLoop can still
    // take mu_ and deliver answers. The order is writeMu_ first, then mu_.
    sync::MutexLock lock(writeMu_);
    if (auto err = conn_->Write(EncodeMessage(Message{seq, name, "", arg}))) {
      sync::MutexLock l(mu_);
      pending_.erase(seq);
      return *err;
    }
  }
  sync::MutexLock lock(mu_);
  while (!p->Done) lock.Wait(cv_);
  if (p->Err) return *p->Err;
  return p->Reply;
}

std::optional<errors::Error> RPCClient::Close() {
  {
    sync::MutexLock lock(mu_);
    if (closed_) return errors::Error(kShutDown);
    closed_ = true;
  }
  conn_->Close();
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine

namespace ovpolicy::plugrine::internal::netrpc {

void Serve(NetConn& conn, const std::string& name, const std::map<std::string, Method>& methods) {
  ServeServices(conn, Services{{name, methods}});
}

void ServeServices(NetConn& conn, const Services& services) {
  for (;;) {
    auto m = ReadMessage(conn);
    if (!m.ok()) break;
    Message answer{m.value().Seq, m.value().Name, "", Value{}};
    const std::string& call = m.value().Name;
    // The last dot splits the name: "A.B.Echo" is method "Echo" of service "A.B".
    const size_t dot = call.rfind('.');
    if (dot == std::string::npos) {
      answer.Error = "rpc: service/method request ill-formed: " + call;
    } else if (auto svc = services.find(call.substr(0, dot)); svc == services.end()) {
      answer.Error = "rpc: can't find service " + call;
    } else if (auto it = svc->second.find(call.substr(dot + 1)); it == svc->second.end()) {
      answer.Error = "rpc: can't find method " + call;
    } else {
      auto r = it->second(m.value().Body);
      if (r.ok())
        answer.Body = r.value();
      else
        answer.Error = r.error().Message();
    }
    if (conn.Write(EncodeMessage(answer))) break;
  }
  conn.Close();
}

}  // namespace ovpolicy::plugrine::internal::netrpc
