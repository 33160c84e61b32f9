/*
 * Runs the host's end of a plugin connection over one multiplexed session. NewRPCClient opens
 * three streams, for calls, standard output and standard error, and starts the broker's thread.
 * Dispense asks over the control stream for a service id, dials that id through the broker and
 * gives the new connection to the plugin kind. SyncStreams starts two threads that run CopyStream,
 * and the destructor joins them together with the broker's thread.
 */
#include "plugrine/internal/netrpc/rpc_client.h"

#include "errors/fatal.h"
#include "plugrine/internal/grpcmux/stream_conn.h"
#include "stdlog/log.h"

namespace ovpolicy::plugrine::internal::netrpc {

errors::Result<std::shared_ptr<NetRPCClient>> NetRPCClient::NewRPCClient(
    std::unique_ptr<skeinet::Conn> conn, PluginSet plugins) {
  auto made = skeinet::Session::Client(std::move(conn));
  if (!made.ok()) return made.error().ToError();  // the connection went with it
  std::shared_ptr<skeinet::Session> session = made.value();
  std::shared_ptr<skeinet::Stream> streams[3];
  // The order of opening gives each stream its role: calls first, then standard output, then
  // standard error. The plugin's side has to accept them in the same order.
  for (auto& s : streams) {
    auto opened = session->OpenStream();
    if (!opened.ok()) {
      session->Close();
      return opened.error().ToError();
    }
    s = opened.value();
  }
  std::shared_ptr<NetRPCClient> c(new NetRPCClient());
  c->session_ = session;
  c->broker_ = std::make_unique<MuxBroker>(session);
  // The thread holds a bare pointer to the broker, which stays valid because the destructor joins
  // run_ before the members are destroyed.
  c->run_ = std::thread([b = c->broker_.get()] { b->Run(); });
  c->control_ =
      std::make_shared<plugrine::RPCClient>(std::make_shared<grpcmux::StreamConn>(streams[0]));
  c->plugins_ = std::move(plugins);
  c->stdout_ = streams[1];
  c->stderr_ = streams[2];
  return c;
}

NetRPCClient::~NetRPCClient() {
  // The session is closed before the joins, since the broker's loop and the copies may still be
  // waiting on it.
  if (session_) session_->Close();
  if (run_.joinable()) run_.join();
  for (auto& t : copies_) t.join();
}

std::optional<errors::Error> NetRPCClient::SyncStreams(WriterPtr out, WriterPtr err) {
  // Each thread shares ownership of its stream and writer. copies_ has no lock, so calls to
  // SyncStreams must not overlap.
  copies_.emplace_back([s = stdout_, out] { CopyStream("stdout", out.get(), s.get()); });
  copies_.emplace_back([s = stderr_, err] { CopyStream("stderr", err.get(), s.get()); });
  return std::nullopt;
}

errors::Result<std::any> NetRPCClient::Dispense(std::string_view name) {
  auto it = plugins_.find(std::string(name));
  if (it == plugins_.end() || !it->second)
    return errors::Error("unknown plugin type: " + std::string(name));
  auto id = control_->Call("Dispenser.Dispense", Value{std::string(name)});
  if (!id.ok()) return id.error();
  const auto* n = std::get_if<std::uint64_t>(&id.value().V);
  // Broker ids have 32 bits: 4294967295 still passes, while 4294967296 would be cut to 0 by the
  // cast below.
  if (n == nullptr || *n > 0xffffffffu)
    return errors::Error("rpc: Dispenser.Dispense replied without a service id");
  auto conn = broker_->Dial(static_cast<std::uint32_t>(*n));
  if (!conn.ok()) return conn.error();
  auto rpc =
      std::make_shared<plugrine::RPCClient>(std::make_shared<grpcmux::StreamConn>(conn.value()));
  // The kind receives a reference only. Unless it takes a share with shared_from_this, the call
  // client is closed and destroyed when this method returns.
  return it->second->Client(*broker_, *rpc);
}

std::optional<errors::Error> NetRPCClient::Ping() {
  auto r = control_->Call("Control.Ping", Value{true});
  if (!r.ok()) return r.error();
  return std::nullopt;
}

std::optional<errors::Error> NetRPCClient::Close() {
  std::optional<errors::Error> quit;
  // The quit error is held back so that a plugin which refuses the call still gets its streams
  // closed.
  if (auto r = control_->Call("Control.Quit", Value{true}); !r.ok()) quit = r.error();
  if (auto err = control_->Close()) return err;
  if (skeinet::Error err = stdout_->Close()) return err.ToError();
  if (skeinet::Error err = stderr_->Close()) return err.ToError();
  if (auto err = broker_->Close()) return err;
  return quit;
}

void CopyStream(const std::string& name, Writer* dst, skeinet::Stream* src) {
  if (src == nullptr) errors::Fatal(name + ": src is nil");
  if (dst == nullptr) errors::Fatal(name + ": dst is nil");
  std::vector<uint8_t> buf(32 * 1024);
  for (;;) {
    skeinet::IoResult r = src->Read(buf);
    // Bytes are written before the error is looked at, so data that arrives together with the end
    // of the stream is kept.
    if (r.N > 0) {
      if (auto err = dst->Write(std::string_view(reinterpret_cast<const char*>(buf.data()), r.N))) {
        stdlog::Print("[ERR] plugin: stream copy '" + name + "' error: " + err->Message());
        return;
      }
    }
    if (r.Err == skeinet::ErrEOF) return;
    if (r.Err) {
      stdlog::Print("[ERR] plugin: stream copy '" + name +
                    "' error: " + std::string(r.Err.Message()));
      return;
    }
  }
}

}  // namespace ovpolicy::plugrine::internal::netrpc
