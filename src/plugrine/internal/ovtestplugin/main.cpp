// ovtestplugin: a plugin executable for the plugin host's tests. It checks the cookie, makes its
// own certificate, serves the controller, stdio and health services over mutual TLS (requiring
// and verifying the host's certificate) and announces itself with a handshake line; a JSON
// scenario named by OVTESTPLUGIN_SCENARIO scripts what else it writes and does.
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "plugrine/base64.h"
#include "plugrine/cert.h"
#include "plugrine/internal/ovtestplugin/provider_mode.h"
#include "plugrine/internal/ovtestplugin/scenario.h"
#include "plugrine/tls.h"

namespace {

using namespace ovpolicy::plugrine;
using testplugin::Scenario;
using testplugin::Step;

// Raised by Shutdown; the main thread then stops the server.
struct Stop {
  std::mutex mu;
  std::condition_variable cv;
  bool requested = false;
  void Request() {
    std::lock_guard<std::mutex> lock(mu);
    requested = true;
    cv.notify_all();
  }
};

class Controller final : public ::plugin::GRPCController::Service {
 public:
  explicit Controller(Stop& stop) : stop_(stop) {}
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
    stop_.Request();
    return grpc::Status::OK;
  }

 private:
  Stop& stop_;
};

class Stdio final : public ::plugin::GRPCStdio::Service {
 public:
  explicit Stdio(const Scenario& sc) : sc_(sc) {}
  grpc::Status StreamStdio(grpc::ServerContext*, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override {
    for (const auto& item : sc_.stdio) {
      ::plugin::StdioData d;
      d.set_channel(static_cast<::plugin::StdioData_Channel>(item.channel));
      d.set_data(item.data);
      if (!writer->Write(d)) break;
    }
    return grpc::Status::OK;
  }

 private:
  const Scenario& sc_;
};

class Health final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override {
    if (!req->service().empty() && req->service() != "plugin") {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    }
    resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

void Write(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Runs the steps; returns the exit code when one of them exits.
std::optional<int> RunSteps(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Kind::Stderr: Write(stderr, s.text); break;
      case Step::Kind::Stdout: Write(stdout, s.text); break;
      case Step::Kind::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(s.n)); break;
      case Step::Kind::Exit: return static_cast<int>(s.n);
    }
  }
  return std::nullopt;
}

std::optional<long> EnvNumber(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0') return std::nullopt;
  return n;
}

// The highest version the host offers, 1 when it offers none.
long OfferedVersion() {
  const char* v = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  long best = 1;
  bool any = false;
  if (v == nullptr) return best;
  std::stringstream in(v);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long n = std::strtol(item.c_str(), &end, 10);
    if (*end == '\0' && !item.empty() && (!any || n > best)) {
      best = n;
      any = true;
    }
  }
  return best;
}

// A free port in the host's range (0 without one: any port).
int PickPort() {
  const auto lo = EnvNumber("PLUGIN_MIN_PORT"), hi = EnvNumber("PLUGIN_MAX_PORT");
  if (!lo || !hi || *lo <= 0 || *hi < *lo || *hi > 65535) return 0;
  for (long p = *lo; p <= *hi; ++p) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<std::uint16_t>(p));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    if (free) return static_cast<int>(p);
  }
  return -1;
}

std::string CertDer(const std::string& pem) {
  // The body of the one PEM block, decoded.
  std::string body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  while (!body.empty() && body.back() == '=') body.pop_back();
  auto der = DecodeRawBase64(body);
  return der.ok() ? der.value() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--provider") {
    return ovpolicy::plugrine::testplugin::RunProvider(argc - 2, argv + 2);
  }
  // gRPC's own log lines would mix into the standard error that the scenario scripts exactly.
  gpr_set_log_function([](gpr_log_func_args*) {});
  Scenario sc;
  if (const char* path = std::getenv("OVTESTPLUGIN_SCENARIO"); path != nullptr && *path != '\0') {
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    auto parsed = testplugin::ParseScenario(text.str());
    if (!f || !parsed.ok()) {
      Write(stderr, "ovtestplugin: " + (parsed.ok() ? std::string("cannot read ") + path
                                                     : parsed.error().Message()) + "\n");
      return 2;
    }
    sc = parsed.value();
  }
  const char* cookie = std::getenv(sc.cookieKey.c_str());
  if (cookie == nullptr || sc.cookieValue != cookie) {
    Write(stderr, "bad cookie\n");
    return 1;
  }
  if (auto code = RunSteps(sc.before)) return *code;

  const char* clientCert = std::getenv("PLUGIN_CLIENT_CERT");
  const bool tls = clientCert != nullptr && *clientCert != '\0';
  auto own = generateCert();
  if (!own.ok()) {
    Write(stderr, "ovtestplugin: " + own.error().Message() + "\n");
    return 1;
  }
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (tls) {
    grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = clientCert;
    opts.pem_key_cert_pairs.push_back({own.value().keyPem.text(), own.value().certPem});
    creds = grpc::SslServerCredentials(opts);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  std::string network = sc.network, address, listen;
  int port = 0;
  if (network == "unix") {
    const char* dir = std::getenv("PLUGIN_UNIX_SOCKET_DIR");
    if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
    address = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ovtestplugin-" +
              std::to_string(::getpid()) + ".sock";
    ::unlink(address.c_str());
    listen = "unix:" + address;
  } else {
    port = PickPort();
    if (port < 0) {
      Write(stderr, "ovtestplugin: no free port in the range\n");
      return 1;
    }
    listen = "127.0.0.1:" + std::to_string(port);
  }

  Stop stop;
  Controller controller(stop);
  Stdio stdio(sc);
  Health health;
  grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort(listen, creds, network == "unix" ? nullptr : &selected);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    Write(stderr, "ovtestplugin: cannot listen on " + listen + "\n");
    return 1;
  }
  if (network != "unix") address = "127.0.0.1:" + std::to_string(selected);

  const long version = sc.version ? *sc.version : OfferedVersion();
  std::string line = "1|" + std::to_string(version) + "|" + network + "|" + address + "|grpc";
  if (tls && sc.sendCert) line += "|" + EncodeRawBase64(CertDer(own.value().certPem));
  Write(stdout, (sc.handshake ? *sc.handshake : line) + "\n");

  int code = 0;
  if (auto exitCode = RunSteps(sc.after)) {
    code = *exitCode;
  } else {
    std::unique_lock<std::mutex> lock(stop.mu);
    stop.cv.wait_for(lock, std::chrono::milliseconds(sc.lifetimeMs), [&] { return stop.requested; });
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Wait();
  if (network == "unix") ::unlink(address.c_str());
  return code;
}
