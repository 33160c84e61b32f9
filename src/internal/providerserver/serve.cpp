#include "internal/providerserver/serve.h"

#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "internal/providerserver/host_services.h"
#include "internal/providerserver/version.h"
#include "plugrine/cert.h"
#include "strings/base64.h"

namespace ovpolicy::internal::providerserver {

namespace {

void Say(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

std::optional<int> EnvPort(const char* name) {
  const std::string_view v = Env(name);
  int n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 65535) {
    return std::nullopt;
  }
  return n;
}

// The DER bytes of the first certificate in `pem`, empty when there is none.
std::string CertificateDer(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return {};
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert.get(), &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// Waits until gRPC has finished shutting down, or `limit` has passed. The last of its users may
// let go on one of gRPC's own threads (a connection that closes after the server is gone): gRPC
// then shuts down on a thread of its own, and a process that exits meanwhile runs its exit
// handlers, the TLS library's cleanup among them, under gRPC's running threads. gRPC gives no
// notice of the end of its shutdown, so this asks every millisecond.
void AwaitGrpcShutdown(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (grpc_is_initialized() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int Serve(const ServeOptions& options) {
  // gRPC's own log lines would reach the host as plugin output.
  gpr_set_log_function([](gpr_log_func_args*) {});
  if (options.CookieKey.empty() || Env(options.CookieKey.c_str()) != options.CookieValue) {
    Say(stderr,
        "provider: started without the host's cookie; the program that uses this "
        "provider starts it\n");
    return 1;
  }
  const std::optional<int> version =
      ChooseVersion(Env("PLUGIN_PROTOCOL_VERSIONS"), options.ForcedVersion);
  if (!version) {
    Say(stderr, "provider: the host offers neither protocol version 5 nor 6\n");
    return 1;
  }

  auto own = plugrine::GenerateCert();
  if (!own.ok()) {
    Say(stderr, "provider: " + own.error().Message() + "\n");
    return 1;
  }
  const std::string hostCert(Env("PLUGIN_CLIENT_CERT"));
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (!hostCert.empty()) {
    grpc::SslServerCredentialsOptions tls(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    tls.pem_root_certs = hostCert;
    tls.pem_key_cert_pairs.push_back({own.value().KeyPem.Text(), own.value().CertPem});
    creds = grpc::SslServerCredentials(tls);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  StopSignal stop;
  Controller controller(stop, options.IgnoreShutdown);
  Health health;
  Stdio stdio(stop);
  // The first port of the host's range that the server can bind, else any free port.
  int lo = 0, hi = 0;
  if (const auto min = EnvPort("PLUGIN_MIN_PORT"), max = EnvPort("PLUGIN_MAX_PORT");
      min && max && *min > 0 && *min <= *max) {
    lo = *min;
    hi = *max;
  }
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  for (int p = lo; p <= hi && server == nullptr; ++p) {
    grpc::ServerBuilder builder;
    // Without this gRPC shares the port with any other server of this user that asks for it,
    // and the host may reach another provider's process.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort("127.0.0.1:" + std::to_string(p), creds, &port);
    builder.SetMaxReceiveMessageSize(INT32_MAX);
    builder.SetMaxSendMessageSize(INT32_MAX);
    builder.RegisterService(&controller);
    builder.RegisterService(&health);
    builder.RegisterService(&stdio);
    options.RegisterServices(builder, *version);
    server = builder.BuildAndStart();
    if (server != nullptr && port == 0) server.reset();  // the port was taken
  }
  if (server == nullptr) {
    Say(stderr, "provider: cannot listen on the loopback address\n");
    return 1;
  }

  if (options.HandshakeDelay.count() > 0) std::this_thread::sleep_for(options.HandshakeDelay);
  std::string line = "1|";
  line.append(std::to_string(*version)).append("|tcp|127.0.0.1:").append(std::to_string(port));
  line.append("|grpc");
  if (!hostCert.empty()) {
    line.append("|").append(strings::EncodeRawBase64(CertificateDer(own.value().CertPem)));
  }
  Say(stdout, line + "\n");

  stop.WaitFor(options.Lifetime);
  stop.Raise();  // ends the stdio stream when the lifetime ran out
  if (options.BeforeStop) options.BeforeStop();
  // Calls still open (the host's streams) are cancelled rather than waited for: the host is
  // waiting for this process to end.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(10));
  server->Wait();
  server.reset();
  creds.reset();
  AwaitGrpcShutdown(options.GrpcShutdownLimit);
  return 0;
}

}  // namespace ovpolicy::internal::providerserver
