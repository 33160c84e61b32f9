// ovpolicy-testplugin: a policy plugin executable for tests. It checks the policy plugin cookie,
// serves `protocol.Plugin` from the JSON scenario that OVPOLICY_TESTPLUGIN_SCENARIO names (see
// policy-plugin/plugins/scenario.h) together with the host services, over mutual TLS with the
// host's certificate, and announces itself on standard output. Without that variable the
// scenario is the file named like the executable with ".json" added, when there is one. When
// OVTEST_POLICY_PLUGIN_LOG names a file, each start appends "start NAME" (the executable's file
// name) to it, so tests count the processes a run started.
#include <fcntl.h>
#include <grpc/support/log.h>
#include <grpcpp/grpcpp.h>
#include <spawn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "plugrine/callers.h"
#include "plugrine/cert.h"
#include "policy-plugin/plugins/service.h"
#include "strings/base64.h"
#include "sync/mutex.h"

namespace {

namespace pp = ovpolicy::policy_plugin::plugins;

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Raised by the controller's Shutdown; main then stops serving.
class Done {
 public:
  void Raise() {
    ovpolicy::sync::MutexLock lock(mu_);
    raised_ = true;
    cv_.notify_all();
  }
  void Wait() {
    ovpolicy::sync::MutexLock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!raised_ && lock.WaitUntil(cv_, until)) {}
  }

 private:
  ovpolicy::sync::Mutex mu_;
  std::condition_variable cv_;
  bool raised_ OV_GUARDED_BY(mu_) = false;
};

class Controller final : public ::plugin::GRPCController::Service {
 public:
  explicit Controller(Done& done) : done_(done) {}
  grpc::Status Shutdown(grpc::ServerContext*, const ::plugin::Empty*, ::plugin::Empty*) override {
    done_.Raise();
    return grpc::Status::OK;
  }

 private:
  Done& done_;
};

// Nothing goes over the stream; it stays open while the plugin runs, as a real plugin's does.
// After Shutdown it is left for the host to close (or for the server's shutdown deadline), so
// the host sees the same end of it on every run.
class Stdio final : public ::plugin::GRPCStdio::Service {
 public:
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<::plugin::StdioData>*) override {
    while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return grpc::Status::OK;
  }
};

class Health final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest*,
                     grpc::health::v1::HealthCheckResponse* resp) override {
    resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
    return grpc::Status::OK;
  }
};

// The DER bytes of a one-certificate PEM text.
std::string PemBody(const std::string& pem) {
  std::string body;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  while (!body.empty() && body.back() == '=') body.pop_back();
  auto der = ovpolicy::strings::DecodeRawBase64(body);
  return der.ok() ? der.value() : std::string();
}

}  // namespace

int main(int, char** argv) {
  gpr_set_log_function([](gpr_log_func_args*) {});
  const std::string cookieKey(ovpolicy::plugrine::kPolicyCookieKey);
  const char* cookie = std::getenv(cookieKey.c_str());
  if (cookie == nullptr || ovpolicy::plugrine::kPolicyCookieValue != cookie) {
    WriteStderr("This binary is a plugin. These are not meant to be executed directly.\n");
    return 1;
  }
  if (const char* log = std::getenv("OVTEST_POLICY_PLUGIN_LOG"); log != nullptr && *log) {
    const std::string self = argv[0];
    std::ofstream(log, std::ios::app) << "start " << self.substr(self.rfind('/') + 1) << "\n";
  }
  pp::Scenario sc;
  // The scenario the environment names, else the file beside the executable named after it.
  std::string scenarioPath = argv[0] + std::string(".json");
  if (const char* env = std::getenv("OVPOLICY_TESTPLUGIN_SCENARIO"); env != nullptr && *env) {
    scenarioPath = env;
  }
  if (std::ifstream probe(scenarioPath); probe) {
    const char* path = scenarioPath.c_str();
    std::ifstream f(path, std::ios::binary);
    std::stringstream text;
    text << f.rdbuf();
    auto parsed = pp::ParseScenario(text.str());
    if (!f || !parsed.ok()) {
      WriteStderr("ovpolicy-testplugin: " +
                  (parsed.ok() ? std::string("cannot read ") + path : parsed.error().Message()) +
                  "\n");
      return 2;
    }
    sc = parsed.value();
  }
  WriteStderr(sc.StderrText);
  if (sc.Grandchild) {
    // A helper of its own that would outlive it: a sleeping child holding its output pipes.
    char* sleepArgv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    pid_t helper = 0;
    if (posix_spawn(&helper, "/bin/sleep", nullptr, nullptr, sleepArgv, environ) != 0) {
      WriteStderr("ovpolicy-testplugin: cannot start the grandchild\n");
      return 1;
    }
  }
  if (sc.SessionGrandchild) {
    // A daemon of its own: a sleeping child that leaves the plugin's group and session.
    char* sleepArgv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t helper = 0;
    const int rc = posix_spawn(&helper, "/bin/sleep", &fa, &attr, sleepArgv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      WriteStderr("ovpolicy-testplugin: cannot start the session grandchild\n");
      return 1;
    }
  }

  const char* clientCert = std::getenv("PLUGIN_CLIENT_CERT");
  auto own = ovpolicy::plugrine::GenerateCert();
  if (clientCert == nullptr || *clientCert == '\0' || !own.ok()) {
    WriteStderr("ovpolicy-testplugin: mutual TLS is required\n");
    return 1;
  }
  grpc::SslServerCredentialsOptions opts(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  opts.pem_root_certs = clientCert;
  opts.pem_key_cert_pairs.push_back({own.value().KeyPem.Text(), own.value().CertPem});

  Done done;
  Controller controller(done);
  Stdio stdio;
  Health health;
  pp::ScenarioService service(sc, WriteStderr);
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(opts), &port);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    WriteStderr("ovpolicy-testplugin: cannot listen\n");
    return 1;
  }
  std::printf("1|1|tcp|127.0.0.1:%d|grpc|%s\n", port,
              ovpolicy::strings::EncodeRawBase64(PemBody(own.value().CertPem)).c_str());
  std::fflush(stdout);
  done.Wait();
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
  server->Wait();
  return 0;
}
