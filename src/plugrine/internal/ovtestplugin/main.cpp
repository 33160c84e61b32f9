// ovtestplugin: a plugin executable for the plugin host's tests. It checks the cookie, makes its
// own certificate, serves the controller, stdio and health services over mutual TLS (requiring
// and verifying the host's certificate) and announces itself with a handshake line; a JSON
// scenario named by OVTESTPLUGIN_SCENARIO scripts what else it writes and does.
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "plugrine/cert.h"
#include "plugrine/internal/ovtestplugin/broker_script.h"
#include "plugrine/internal/ovtestplugin/mux_mode.h"
#include "plugrine/internal/ovtestplugin/provider_mode.h"
#include "plugrine/internal/ovtestplugin/scenario.h"
#include "plugrine/tls.h"
#include "strings/base64.h"
#include "sync/mutex.h"

extern char** environ;

namespace {

using namespace ovpolicy::plugrine;
using testplugin::Scenario;
using testplugin::Step;

// Raised by Shutdown; the main thread then stops the server.
struct Stop {
  ovpolicy::sync::Mutex mu;
  std::condition_variable cv;
  bool requested OV_GUARDED_BY(mu) = false;
  void Request() {
    ovpolicy::sync::MutexLock lock(mu);
    requested = true;
    cv.notify_all();
  }
};

// Waits until the call is cancelled (or, unless `forever`, the plugin is stopping).
void WaitCancelled(grpc::ServerContext* ctx, Stop& stop, bool forever) {
  ovpolicy::sync::MutexLock lock(stop.mu);
  while (!ctx->IsCancelled() && (forever || !stop.requested)) {
    lock.WaitFor(stop.cv, std::chrono::milliseconds(10));
  }
}

class Controller final : public ::plugin::GRPCController::Service {
 public:
  Controller(Stop& stop, testplugin::Shutdown mode) : stop_(stop), mode_(mode) {}
  grpc::Status Shutdown(grpc::ServerContext* ctx, const ::plugin::Empty*,
                        ::plugin::Empty*) override {
    switch (mode_) {
      case testplugin::Shutdown::Exit: stop_.Request(); break;
      case testplugin::Shutdown::Ignore: break;
      case testplugin::Shutdown::Hang: WaitCancelled(ctx, stop_, true); break;
    }
    return grpc::Status::OK;
  }

 private:
  Stop& stop_;
  testplugin::Shutdown mode_;
};

class Stdio final : public ::plugin::GRPCStdio::Service {
 public:
  Stdio(const Scenario& sc, Stop& stop) : sc_(sc), stop_(stop) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>* writer) override {
    for (const auto& item : sc_.Stdio) {
      ::plugin::StdioData d;
      d.set_channel(static_cast<::plugin::StdioData_Channel>(item.Channel));
      d.set_data(item.Data);
      if (!writer->Write(d)) break;
    }
    // A real plugin keeps its stream open for as long as it runs.
    if (sc_.StdioOpen) WaitCancelled(ctx, stop_, false);
    return grpc::Status::OK;
  }

 private:
  const Scenario& sc_;
  Stop& stop_;
};

class Health final : public grpc::health::v1::Health::Service {
 public:
  // Multiplexed, a check of "dial ID" makes the plugin dial the host's brokered service ID
  // and check "brokered ID" there; the answer is that check's.
  explicit Health(testplugin::MuxBroker* broker) : broker_(broker) {}
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override {
    if (broker_ != nullptr && req->service().rfind("dial ", 0) == 0) {
      const auto ids = testplugin::ParseServedIds(req->service().substr(5));
      if (ids.size() != 1)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "dial takes one id");
      grpc::Status s = broker_->CheckBrokered(ids[0]);
      if (s.ok()) resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
      return s;
    }
    if (!req->service().empty() && req->service() != "plugin") {
      return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    }
    resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }

 private:
  testplugin::MuxBroker* broker_;
};

void Write(FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

// Runs the steps; returns the exit code when one of them exits.
std::optional<int> RunSteps(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.Kind) {
      case Step::Kind::Stderr: Write(stderr, s.Text); break;
      case Step::Kind::Stdout: Write(stdout, s.Text); break;
      case Step::Kind::Sleep: std::this_thread::sleep_for(std::chrono::milliseconds(s.N)); break;
      case Step::Kind::Exit: return static_cast<int>(s.N);
    }
  }
  return std::nullopt;
}

// A generator seeded once from the system's entropy source.
std::mt19937_64& RandomBits() {
  static std::mt19937_64 bits(std::random_device{}());
  return bits;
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

// A free port in the host's range (0 without a range: any port; -1: none), probing each port
// at most once from `from` on, round to the start of the range. Without `from` (0) the probe
// starts at a random port: plugins started together that all probed from the bottom would find
// the same free port, and all but one would lose the race to listen on it, again and again.
int PickPort(int from) {
  const auto lo = EnvNumber("PLUGIN_MIN_PORT"), hi = EnvNumber("PLUGIN_MAX_PORT");
  if (!lo || !hi || *lo <= 0 || *hi < *lo || *hi > 65535) return 0;
  const long count = *hi - *lo + 1;
  long start = from;
  if (from == 0) start = *lo + std::uniform_int_distribution<long>(0, count - 1)(RandomBits());
  if (start < *lo || start > *hi) start = *lo;
  for (long i = 0; i < count; ++i) {
    const long p = *lo + (start - *lo + i) % count;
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
  auto der = ovpolicy::strings::DecodeRawBase64(body);
  return der.ok() ? der.value() : std::string();
}

// Starts a process that outlives this one for `ms` and holds its standard output and error.
void SpawnGrandchild(std::int64_t ms) {
  std::string seconds =
      std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
  char* argv[] = {const_cast<char*>("/bin/sleep"), seconds.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) {
    Write(stderr, "ovtestplugin: cannot start the grandchild\n");
  }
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
      Write(stderr,
            "ovtestplugin: " +
                (parsed.ok() ? std::string("cannot read ") + path : parsed.error().Message()) +
                "\n");
      return 2;
    }
    sc = parsed.value();
  }
  const char* cookie = std::getenv(sc.CookieKey.c_str());
  if (cookie == nullptr || sc.CookieValue != cookie) {
    Write(stderr, "bad cookie\n");
    return 1;
  }
  if (auto code = RunSteps(sc.Before)) return *code;

  const char* clientCert = std::getenv("PLUGIN_CLIENT_CERT");
  const bool tls = clientCert != nullptr && *clientCert != '\0';
  auto own =
      sc.Tls == testplugin::Certificate::Example ? GenerateCertFor("example") : GenerateCert();
  // With "other", the certificate served is not the one announced.
  auto served = sc.Tls == testplugin::Certificate::Other ? GenerateCert() : own;
  if (!own.ok() || !served.ok()) {
    Write(stderr, "ovtestplugin: " + (own.ok() ? served : own).error().Message() + "\n");
    return 1;
  }
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (tls) {
    grpc::SslServerCredentialsOptions opts(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = clientCert;
    opts.pem_key_cert_pairs.push_back({served.value().KeyPem.Text(), served.value().CertPem});
    creds = grpc::SslServerCredentials(opts);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  // --multiplex: field 7 as given; streams of one session once the host asks for it too.
  const auto muxField = testplugin::MultiplexField(argc, argv);
  const char* muxAsked = std::getenv("PLUGIN_MULTIPLEX_GRPC");
  const bool muxed = muxField == "true" && muxAsked != nullptr && std::string(muxAsked) == "true";
  std::optional<TLSConfig> muxTLS;
  if (tls) {
    muxTLS = NewAutoTLSConfig(served.value());
    muxTLS->ClientCAsPem = clientCert;
    muxTLS->RootCAsPem = clientCert;  // for the brokered services of the host it dials
  }
  // Multiplexed, the broker answers the host's knocks, serves the ids OVTESTPLUGIN_MUX_SERVE
  // lists and knocks before it dials one of the host's.
  std::unique_ptr<testplugin::MuxBroker> muxBroker;
  if (muxed) muxBroker = std::make_unique<testplugin::MuxBroker>(muxTLS);

  std::string network = sc.Network, address, listen;
  if (network == "unix") {
    const char* dir = std::getenv("PLUGIN_UNIX_SOCKET_DIR");
    if (dir == nullptr || *dir == '\0') dir = std::getenv("TMPDIR");
    address = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ovtestplugin-" +
              std::to_string(::getpid()) + ".sock";
    ::unlink(address.c_str());
    listen = "unix:" + address;
  }

  Stop stop;
  Controller controller(stop, sc.Shutdown);
  Stdio stdio(sc, stop);
  Health health(muxBroker.get());
  auto serves = [&](const char* name) {
    return std::find(sc.Without.begin(), sc.Without.end(), name) == sc.Without.end();
  };
  int selected = 0;
  auto broker = testplugin::BrokerServiceFromEnv();
  if (!broker.ok()) Write(stderr, "ovtestplugin: " + broker.error().Message() + "\n");
  // Serves on `at`; null when it cannot listen there.
  auto serve = [&](const std::string& at) {
    grpc::ServerBuilder builder;
    // A port shared with another plugin would hand our connections to it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    if (!muxed) builder.AddListeningPort(at, creds, network == "unix" ? nullptr : &selected);
    if (serves("controller")) builder.RegisterService(&controller);
    if (serves("stdio")) builder.RegisterService(&stdio);
    if (serves("health")) builder.RegisterService(&health);
    if (muxBroker) {
      builder.RegisterService(muxBroker.get());
    } else if (broker.ok() && broker.value()) {
      builder.RegisterService(broker.value()->Service());
    }
    return builder.BuildAndStart();
  };
  std::unique_ptr<grpc::Server> server;
  std::shared_ptr<testplugin::MuxServer> muxServer;
  if (muxed) {
    server = serve("");
    const int port = PickPort(0);
    const char* ids = std::getenv("OVTESTPLUGIN_MUX_SERVE");
    auto started =
        server && port >= 0
            ? testplugin::MuxServer::Start(*server, muxTLS, port, muxBroker.get(),
                                           testplugin::ParseServedIds(ids != nullptr ? ids : ""))
            : ovpolicy::errors::Result<std::shared_ptr<testplugin::MuxServer>>(
                  ovpolicy::errors::Error("no server or port"));
    if (!started.ok()) {
      Write(stderr, "ovtestplugin: " + started.error().Message() + "\n");
      return 1;
    }
    muxServer = started.value();
    network = "tcp";
  } else if (network == "unix") {
    server = serve(listen);
  } else {
    // Another process may take a free port before we listen on it (for a moment only, when it
    // too is probing): try the next ones then, a few times, as a failure for any other reason
    // would fail on every port.
    for (int from = 0, tries = 0; !server && tries < 20; ++tries) {
      const int port = PickPort(from);
      if (port < 0) {
        Write(stderr, "ovtestplugin: no free port in the range\n");
        return 1;
      }
      listen = "127.0.0.1:" + std::to_string(port);
      server = serve(listen);
      if (port == 0) break;
      from = port + 1;
    }
  }
  if (!server) {
    Write(stderr, "ovtestplugin: cannot listen on " + listen + "\n");
    return 1;
  }
  if (muxServer) {
    address = muxServer->Address();
  } else if (network != "unix") {
    address = "127.0.0.1:" + std::to_string(selected);
  }
  if (broker.ok() && broker.value()) broker.value()->SetSelf(address);

  const long version = sc.Version ? *sc.Version : OfferedVersion();
  std::string line = "1|" + std::to_string(version) + "|" + network + "|" + address + "|grpc";
  if (tls && sc.SendCert)
    line += "|" + ovpolicy::strings::EncodeRawBase64(CertDer(own.value().CertPem));
  if (sc.Multiplex || muxField) {
    line += std::string(tls && sc.SendCert ? "" : "|") + "|" + (muxField ? *muxField : "true");
  }
  Write(stdout, (sc.Handshake ? *sc.Handshake : line) + "\n");
  if (sc.GrandchildMs > 0) SpawnGrandchild(sc.GrandchildMs);

  int code = 0;
  if (auto exitCode = RunSteps(sc.After)) {
    code = *exitCode;
  } else {
    ovpolicy::sync::MutexLock lock(stop.mu);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(sc.LifetimeMs);
    while (!stop.requested && lock.WaitUntil(stop.cv, until)) {}
  }
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(10));
  muxServer.reset();  // its streams end before the server goes
  server->Wait();
  if (network == "unix") ::unlink(address.c_str());
  return code;
}
