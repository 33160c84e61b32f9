#include "provider_server.h"

#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/ovplugin5/ovplugin5.grpc.pb.h"
#include "internal/ovplugin6/ovplugin6.grpc.pb.h"
#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugrine/callers.h"
#include "plugrine/cert.h"

namespace ovpolicy::examples::provider {
namespace {

struct Stop {
  std::mutex mu;
  std::condition_variable cv;
  bool requested = false;
};

class Controller final : public ::plugin::GRPCController::Service {
 public:
  Controller(Stop& stop, bool ignore) : stop_(stop), ignore_(ignore) {}
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
    if (ignore_) return grpc::Status::OK;
    std::lock_guard<std::mutex> lock(stop_.mu);
    stop_.requested = true;
    stop_.cv.notify_all();
    return grpc::Status::OK;
  }

 private:
  Stop& stop_;
  bool ignore_;
};

class Provider5 final : public ::ovplugin5::Provider::Service {
 public:
  explicit Provider5(const ::ovplugin5::GetProviderSchema::Response& r) : r_(r) {}
  grpc::Status GetSchema(grpc::ServerContext*, const ::ovplugin5::GetProviderSchema::Request*,
                         ::ovplugin5::GetProviderSchema::Response* out) override {
    *out = r_;
    return grpc::Status::OK;
  }

 private:
  const ::ovplugin5::GetProviderSchema::Response& r_;
};

class Provider6 final : public ::ovplugin6::Provider::Service {
 public:
  explicit Provider6(const ::ovplugin6::GetProviderSchema::Response& r) : r_(r) {}
  grpc::Status GetProviderSchema(grpc::ServerContext*, const ::ovplugin6::GetProviderSchema::Request*,
                                 ::ovplugin6::GetProviderSchema::Response* out) override {
    *out = r_;
    return grpc::Status::OK;
  }

 private:
  const ::ovplugin6::GetProviderSchema::Response& r_;
};

void Write(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// The DER bytes of a one-block PEM certificate, in unpadded standard Base64.
std::string CertBase64(const std::string& pem) {
  std::string body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  while (!body.empty() && body.back() == '=') body.pop_back();
  return body;
}

}  // namespace

int Serve(const ServerOptions& options) {
  gpr_set_log_function([](gpr_log_func_args*) {});
  const char* cookie = std::getenv(std::string(plugrine::kProviderCookieKey).c_str());
  if (cookie == nullptr || plugrine::kProviderCookieValue != cookie) {
    Write(stderr, "This binary is a plugin. It is run by ovpolicy, not by hand.\n");
    return 1;
  }
  const char* clientCert = std::getenv("PLUGIN_CLIENT_CERT");
  const bool tls = clientCert != nullptr && *clientCert != '\0';
  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  std::string certLine;
  if (tls) {
    auto own = plugrine::generateCert();
    if (!own.ok()) {
      Write(stderr, "provider: " + own.error().Message() + "\n");
      return 1;
    }
    grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = clientCert;
    opts.pem_key_cert_pairs.push_back({own.value().keyPem.text(), own.value().certPem});
    creds = grpc::SslServerCredentials(opts);
    certLine = "|" + CertBase64(own.value().certPem);
  }
  Stop stop;
  Controller controller(stop, options.ignoreShutdown);
  Provider5 p5(options.v5);
  Provider6 p6(options.v6);
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort("127.0.0.1:0", creds, &port);
  builder.RegisterService(&controller);
  if (options.protocol == 5) {
    builder.RegisterService(&p5);
  } else {
    builder.RegisterService(&p6);
  }
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    Write(stderr, "provider: cannot listen\n");
    return 1;
  }
  if (options.handshakeDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options.handshakeDelayMs));
  Write(stdout, "1|" + std::to_string(options.protocol) + "|tcp|127.0.0.1:" + std::to_string(port) + "|grpc" +
                    certLine + "\n");
  {
    std::unique_lock<std::mutex> lock(stop.mu);
    stop.cv.wait(lock, [&] { return stop.requested; });
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
  server->Wait();
  return 0;
}

}  // namespace ovpolicy::examples::provider
