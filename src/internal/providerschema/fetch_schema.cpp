/*
 * Starts a provider executable as a plugin, asks it for its schema over gRPC and converts the
 * answer into the shared schema form. FetchSchema runs the sequence: configure the client,
 * connect, dispense the "provider" plugin, then make one call in the negotiated protocol version,
 * 5 or 6. The plugin classes wrap each version's client in a std::any, and Typed takes it out
 * again. KillGuard ends the plugin whichever way the fetch returns.
 */
#include "internal/providerschema/fetch_schema.h"

#include <grpcpp/client_context.h>

#include <cstdlib>
#include <functional>
#include <stop_token>

#include "errors/wrap.h"
#include "grpcstatus/status_text.h"
#include "internal/ovplugin5/provider_client.h"
#include "internal/ovplugin6/provider_client.h"
#include "internal/schemaconvert/schema_convert.h"
#include "plugrine/callers.h"
#include "vyrlog/level.h"
#include "vyrlog/output.h"

namespace ovpolicy::internal::providerschema {
namespace {

// Only a passed deadline and a cancel keep a kind of their own, so callers can tell them from
// other failures without parsing the text.
errors::Error CallError(const grpc::Status& status) {
  const std::string text = grpcstatus::Text(status);
  switch (status.error_code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return errors::Error(text, errors::Kind::DeadlineExceeded);
    case grpc::StatusCode::CANCELLED: return errors::Error(text, errors::Kind::Cancelled);
    default: return errors::Error(text);
  }
}

// Stops the plugin on every way out of a fetch.
class KillGuard {
 public:
  explicit KillGuard(std::shared_ptr<plugrine::Client> c) : c_(std::move(c)) {}
  ~KillGuard() { c_->Kill(); }
  KillGuard(const KillGuard&) = delete;
  KillGuard& operator=(const KillGuard&) = delete;

 private:
  // Shared ownership keeps the client alive until the destructor has called Kill.
  std::shared_ptr<plugrine::Client> c_;
};

// The request context: a deadline `timeout` from now (or the caller's, when earlier), and a
// cancel when the caller's context is stopped.
class RequestContext {
 public:
  // If the caller's token is already stopped, the stop_callback runs at once, inside this
  // constructor, and so needs `grpc_` to exist by then.
  RequestContext(const trace::Context& ctx, std::chrono::nanoseconds timeout)
      : cancel_(ctx.StopToken(), std::function<void()>([this] { grpc_.TryCancel(); })) {
    auto deadline = std::chrono::system_clock::now() + timeout;
    if (ctx.Deadline()) {
      // The caller's deadline is on another clock than the system_clock time given to gRPC, so the
      // time left is carried over instead of the time point. With a timeout of 60 s and 10 s left,
      // the call gets 10 s. A deadline already passed gives a negative rest and thus a time in the
      // past.
      const auto left = *ctx.Deadline() - trace::Context::Clock::now();
      deadline = std::min(
          deadline, std::chrono::system_clock::now() +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    }
    grpc_.set_deadline(deadline);
  }
  grpc::ClientContext* get() { return &grpc_; }

 private:
  grpc::ClientContext grpc_;
  // Must stay declared after `grpc_`: it is then destroyed first, and its destructor waits for a
  // callback running on another thread, so TryCancel cannot reach a destroyed context.
  std::stop_callback<std::function<void()>> cancel_;
};

template <class Client>
errors::Result<std::shared_ptr<const Client>> Typed(const std::any& v) {
  // The pointer form of any_cast gives null on a mismatch instead of throwing. The match is exact,
  // const included, so a std::any holding shared_ptr<Client> would be rejected.
  const auto* c = std::any_cast<std::shared_ptr<const Client>>(&v);
  if (c == nullptr || *c == nullptr)
    return errors::Error("dispensing provider: unexpected client type");
  return *c;
}

}  // namespace

errors::Result<std::any> ProviderPlugin5::GRPCClient(const trace::Context&,
                                                     const std::shared_ptr<plugrine::GRPCBroker>&,
                                                     const std::shared_ptr<grpc::Channel>& conn) {
  // Converted to a pointer to const before it is wrapped, because Typed looks for exactly that
  // type.
  return std::any(std::shared_ptr<const ovplugin5::ProviderClient>(
      std::make_shared<ovplugin5::ProviderClient>(conn)));
}

// Registers no service and reports success: this program uses the plugin only from the client
// side.
std::optional<errors::Error> ProviderPlugin5::GRPCServer(
    const std::shared_ptr<plugrine::GRPCBroker>&, grpc::ServerBuilder&) {
  return std::nullopt;
}

errors::Result<std::any> ProviderPlugin6::GRPCClient(const trace::Context&,
                                                     const std::shared_ptr<plugrine::GRPCBroker>&,
                                                     const std::shared_ptr<grpc::Channel>& conn) {
  return std::any(std::shared_ptr<const ovplugin6::ProviderClient>(
      std::make_shared<ovplugin6::ProviderClient>(conn)));
}

std::optional<errors::Error> ProviderPlugin6::GRPCServer(
    const std::shared_ptr<plugrine::GRPCBroker>&, grpc::ServerBuilder&) {
  return std::nullopt;
}

vyrlog::LoggerPtr PluginLogger() {
  const char* env = std::getenv("OVPOLICY_LOG");
  if (env == nullptr || *env == '\0') return vyrlog::NullLogger();
  vyrlog::Level level = vyrlog::LevelFromString(env);
  // A value that names no level still turns logging on, at Trace, so a mistyped setting shows too
  // much and not nothing.
  if (level == vyrlog::Level::NoLevel) level = vyrlog::Level::Trace;
  vyrlog::LoggerOptions opts;
  opts.Name = "providerschema";
  opts.Level = level;
  return vyrlog::New(opts);
}

std::shared_ptr<plugrine::ClientConfig> ProviderClientConfig(const std::string& executable,
                                                             vyrlog::LoggerPtr logger,
                                                             const FetchLimits& limits) {
  auto c = std::make_shared<plugrine::ClientConfig>();
  c->Handshake = plugrine::ProviderHandshake();
  // The keys are the protocol versions offered to the plugin, and FetchSchema switches on the same
  // numbers; a new version needs an entry here and a case there. Both sets use the name
  // "provider", so Dispense can be called before the version is looked at.
  c->VersionedPlugins = std::map<int, plugrine::PluginSet>{
      {5, {{"provider", std::make_shared<ProviderPlugin5>()}}},
      {6, {{"provider", std::make_shared<ProviderPlugin6>()}}},
  };
  c->Cmd = plugrine::cmdrunner::Command{executable, {}, {}};
  c->AllowedProtocols = std::vector<plugrine::Protocol>{std::string(plugrine::kProtocolGRPC)};
  c->AutoMTLS = true;
  c->StartTimeout = limits.StartTimeout;
  // The plugin's own output is dropped here, which leaves the logger as the way to see what
  // happens.
  c->Stderr = vyrlog::DiscardOutput();
  c->SyncStdout = vyrlog::DiscardOutput();
  c->SyncStderr = vyrlog::DiscardOutput();
  c->Logger = std::move(logger);
  return c;
}

errors::Result<schemaconvert::SharedSchema> FetchSchema(const trace::Context& ctx,
                                                        const std::string& executable,
                                                        const FetchLimits& limits) {
  std::shared_ptr<plugrine::Client> client =
      plugrine::NewClient(ProviderClientConfig(executable, PluginLogger(), limits));
  // Set up before GetClient, so that a start or handshake that fails halfway is cleaned up as
  // well.
  KillGuard guard(client);
  auto conn = client->GetClient();
  if (!conn.ok()) return errors::Wrap("connecting to provider", conn.error());
  auto dispensed = conn.value()->Dispense("provider");
  if (!dispensed.ok()) return errors::Wrap("dispensing provider", dispensed.error());
  // Made only after the connection stands, so the time spent on starting the plugin does not count
  // against RequestTimeout. It is destroyed before `guard`, hence the request context is gone when
  // the plugin is killed.
  RequestContext request(ctx, limits.RequestTimeout);
  // The negotiated version decides which client type the std::any must hold; the v5 and v6
  // messages are separate types, so each case has its own call and converter.
  switch (const int version = client->NegotiatedVersion()) {
    case 5: {
      auto typed = Typed<ovplugin5::ProviderClient>(dispensed.value());
      if (!typed.ok()) return typed.error();
      auto resp =
          typed.value()->GetSchema(request.get(), ::ovplugin5::GetProviderSchema::Request());
      if (!resp.ok()) return CallError(resp.error());
      return schemaconvert::SchemaFromV5Response(&resp.value());
    }
    case 6: {
      auto typed = Typed<ovplugin6::ProviderClient>(dispensed.value());
      if (!typed.ok()) return typed.error();
      auto resp = typed.value()->GetProviderSchema(request.get(),
                                                   ::ovplugin6::GetProviderSchema::Request());
      if (!resp.ok()) return CallError(resp.error());
      return schemaconvert::SchemaFromV6Response(&resp.value());
    }
    default:
      return errors::Error("unsupported provider protocol version " + std::to_string(version));
  }
}

}  // namespace ovpolicy::internal::providerschema
