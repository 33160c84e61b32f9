/*
 * Starts plugin executables and turns each into a connected client. `Connect` launches the process
 * through the plugin host, obtains the protocol client and ties the host's lifetime to it.
 * `ProcessConnector` passes that result on, while `ProcessLauncher` also runs the plugin's own
 * setup and turns failures into diagnostics. Every failure path ends the process and keeps the
 * standard error captured so far.
 */
#include "policy/plugins/connect.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/client_interceptor.h>

#include <any>
#include <utility>

#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "plugrine/dial.h"
#include "policy/plugins/plugin_client_grpc.h"
#include "policy/plugins/plugin_logger.h"
#include "policy/plugins/stderr_buffer.h"
#include "trace/span.h"

namespace ovpolicy::policy::plugins {

namespace {

// The policy plugin kind: a protocol client over the connection; serving is not this side's job.
class grpcClient final : public plugrine::NetRPCUnsupportedPlugin {
 public:
  errors::Result<std::any> GRPCClient(const trace::Context&,
                                      const std::shared_ptr<plugrine::GRPCBroker>&,
                                      const std::shared_ptr<grpc::Channel>& conn) override {
    // The `std::any` must hold exactly a `std::shared_ptr<PluginClient>`: `Connect` casts to that
    // type, and `any_cast` does not convert from a pointer to a derived class.
    return std::any(NewPluginClient(conn));
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<plugrine::GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    return errors::Error("not implemented");
  }
};

// The stats handler of plugin connections: a place for tracing that records nothing.
class StatsInterceptor final : public grpc::experimental::Interceptor {
 public:
  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    // An interceptor has to call `Proceed`, or the batch of operations would stop here and the
    // call would never finish.
    methods->Proceed();
  }
};

class StatsInterceptorFactory final : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateClientInterceptor(
      grpc::experimental::ClientRpcInfo*) override {
    // gRPC takes ownership of the returned interceptor, hence the bare `new`.
    return new StatsInterceptor();
  }
};

std::shared_ptr<plugrine::GRPCDialOption> StatsHandler() {
  auto opt = std::make_shared<plugrine::GRPCDialOption>();
  // The option holds a maker rather than a factory, so each use gets a fresh factory that it can
  // own.
  opt->Interceptor = [] { return std::make_unique<StatsInterceptorFactory>(); };
  return opt;
}

}  // namespace

ClientConnectResult Connect(const trace::Context& ctx, std::string_view name,
                            std::string_view path) {
  trace::Span span(ctx, "policy.plugin.connect");
  span.SetAttribute("policy.plugin.name", name);
  span.SetAttribute("policy.plugin.path", path);
  // Handed both to the host's configuration and to the client, so the output can still be read
  // after this function returns.
  auto buffer = std::make_shared<StderrBuffer>();
  auto config = plugrine::PolicyPluginConfig(std::string(path), buffer, NewLogger(name));
  // The key must be the same as the name passed to `Dispense` below.
  config->Plugins = plugrine::PluginSet{{"plugin", std::make_shared<grpcClient>()}};
  config->GRPCDialOptions.push_back(StatsHandler());
  std::shared_ptr<plugrine::Client> host = plugrine::NewClient(config);

  ClientConnectResult res;
  auto protocol = host->GetClient();
  if (!protocol.ok()) {
    span.SetError("failed to create client");
    // The kill comes before the buffer is read, so that the last output of the process is in the
    // text.
    host->Kill();
    res.Stderr = buffer->Text();
    res.Err =
        errors::Error("failed to create client: " + protocol.error().Message(), protocol.error());
    return res;
  }
  auto dispensed = protocol.value()->Dispense("plugin");
  std::shared_ptr<PluginClient> client;
  if (dispensed.ok()) {
    // The pointer form of `any_cast` gives null on a mismatch instead of throwing, so a client of
    // the wrong type ends in the same branch as a failed dispense, but with a message of its own.
    if (auto* p = std::any_cast<std::shared_ptr<PluginClient>>(&dispensed.value())) client = *p;
  }
  if (!client) {
    span.SetError("failed to dispense plugin");
    host->Kill();
    res.Stderr = buffer->Text();
    errors::Error cause =
        dispensed.ok() ? errors::Error("unexpected plugin client type") : dispensed.error();
    res.Err = errors::Error("failed to dispense plugin: " + cause.Message(), cause);
    return res;
  }
  // The stop function captures `host` by value, which keeps the host alive for as long as the
  // client holds that function.
  client->Attach(
      std::string(name), [host] { host->Kill(); }, buffer, ctx);
  res.Client = std::move(client);
  // On success this is only what the plugin has written up to now; later output is read through
  // the client's `StderrText`.
  res.Stderr = buffer->Text();
  return res;
}

SetupResult Setup(const trace::Context& ctx, std::string_view name, std::string_view path) {
  return ProcessLauncher().Setup(ctx, name, path);
}

const std::shared_ptr<PluginLauncher>& DefaultLauncher() {
  // Never destroyed: evaluations on other threads may still start plugins during exit.
  static const auto* launcher =
      new std::shared_ptr<PluginLauncher>(std::make_shared<ProcessLauncher>());
  return *launcher;
}

ConnectResult ProcessConnector::Connect(const trace::Context& ctx, std::string_view name,
                                        std::string_view path) {
  // The qualified name is needed: a bare `Connect` would find this method and call it again
  // without end.
  ClientConnectResult r = plugins::Connect(ctx, name, path);
  return {r.Client, std::move(r.Stderr), std::move(r.Err)};
}

SetupResult ProcessLauncher::DoSetup(const trace::Context& ctx, std::string_view name,
                                     std::string_view path) {
  SetupResult res;
  ClientConnectResult conn = plugins::Connect(ctx, name, path);
  // `Connect` has already killed the process when it reports an error, so there is nothing to stop
  // here.
  if (conn.Err || !conn.Client) {
    res.Diags.Append(PluginConnectionError(
        name, conn.Err ? conn.Err->Message() : "the plugin host returned no plugin", conn.Stderr));
    return res;
  }
  if (std::optional<errors::Error> err = conn.Client->Setup(ctx)) {
    // Once the process is gone, its standard error has been read to the end.
    conn.Client->Stop();
    res.Diags.Append(PluginSetupError(name, err->Message(), conn.Client->StderrText()));
    return res;
  }
  res.Plugin = conn.Client;
  return res;
}

}  // namespace ovpolicy::policy::plugins
