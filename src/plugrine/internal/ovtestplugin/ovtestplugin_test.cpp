// Launches the real ovtestplugin through the command runner and talks to it over mutual TLS.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "internal/plugin/grpc_health.grpc.pb.h"
#include "internal/plugin/grpc_stdio.grpc.pb.h"
#include "platform/platform.h"
#include "plugrine/cert.h"
#include "plugrine/internal/cmdrunner/cmd_runner.h"
#include "plugrine/runner/read_all.h"
#include "plugrine/tls.h"
#include "process/processtest/sanitizer_env.h"
#include "strings/split.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::plugrine {
namespace {

namespace fs = std::filesystem;
using cmdrunner::CmdRunner;
using cmdrunner::Command;

// The "|"-separated fields of a handshake line, as owned strings.
std::vector<std::string> Fields(const std::string& line) {
  // Split gives views into the line; copying them lets the fields outlive it, as callers pass a
  // temporary.
  const std::vector<std::string_view> pieces = strings::Split(line, '|');
  return {pieces.begin(), pieces.end()};
}

// Reads one line (without "\n") from a reader, byte by byte.
std::string ReadLine(runner::Reader& r) {
  std::string line;
  char c;
  while (true) {
    auto got = r.Read(&c, 1);
    // End of output and a read error both return what has come so far, so "" means an empty line
    // or no line at all. c is looked at only after a byte has arrived. Reading single bytes leaves
    // all that follows the line in the pipe for later readers.
    if (!got.ok() || got.value() == 0 || c == '\n') return line;
    line.push_back(c);
  }
}

using runner::ReadAll;

// Runs one plugin process at a time. A test calls Launch, reads the handshake line from standard
// output and then calls Finish. stderr_ is written by the collecting thread, so it may be read
// only after Finish has joined that thread. A test that launches again resets runner_ first.
class OvTestPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = GenerateCert();
    ASSERT_TRUE(made.ok());
    host_ = made.value();
  }
  void TearDown() override {
    // Cleans up after a test that stopped early or never called Finish. The kill comes first
    // because the collecting thread reads until standard error ends; after Finish that thread is
    // no longer joinable and the join is skipped.
    if (runner_) {
      runner_->Kill();
      if (stderrThread_.joinable()) stderrThread_.join();
      runner_->Wait();
    }
  }

  // Starts the plugin with the host's handshake environment and `scenario` (empty: none);
  // standard error is collected on a thread of its own.
  void Launch(const std::string& scenario, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = {"OVTESTPLUGIN_COOKIE=0123456789AB", "PLUGIN_MIN_PORT=20000",
                                    "PLUGIN_MAX_PORT=25000", "PLUGIN_PROTOCOL_VERSIONS=5,6",
                                    "PLUGIN_CLIENT_CERT=" + host_.CertPem};
    if (!scenario.empty()) {
      // The stream is a temporary, closed at the end of this statement, so the scenario is fully
      // written before the plugin starts.
      std::ofstream(dir_ + "/scenario.json") << scenario;
      env.push_back("OVTESTPLUGIN_SCENARIO=" + dir_ + "/scenario.json");
    }
    // Extra entries follow the defaults and may repeat their names. BadCookie and the tests that
    // set a port range or a certificate count on the later entry winning.
    for (auto& e : extraEnv) env.push_back(std::move(e));
    for (auto& e : process::processtest::SanitizerEnv()) env.push_back(std::move(e));
    runner_ = std::make_unique<CmdRunner>(nullptr, Command{OVTESTPLUGIN, {}, env});
    ASSERT_FALSE(runner_->Start().has_value());
    // Reading alongside the test keeps the plugin from blocking on a full standard error pipe.
    stderrThread_ = std::thread([this] { stderr_ = ReadAll(runner_->Stderr()); });
  }

  // Stops reading and waits for the plugin; returns the wait's error text ("" for exit 0).
  std::string Finish() {
    // Standard output is drained during the wait, since a plugin blocked on a full pipe would
    // never exit.
    std::thread outDrain([this] { ReadAll(runner_->Stdout()); });
    auto err = runner_->Wait();
    outDrain.join();
    stderrThread_.join();
    return err ? err->Message() : "";
  }

  // A channel to the plugin's address with the host's certificate and the plugin's as root.
  std::shared_ptr<grpc::Channel> Channel(const std::string& target, const TLSConfig& tls) {
    grpc::SslCredentialsOptions opts;
    opts.pem_root_certs = tls.RootCAsPem;
    opts.pem_private_key = tls.Own.KeyPem.Text();
    opts.pem_cert_chain = tls.Own.CertPem;
    grpc::ChannelArguments args;
    // The target is an IP address or a socket path, so the name to check the certificate against
    // is given here.
    args.SetSslTargetNameOverride(tls.ServerName);
    return grpc::CreateCustomChannel(target, grpc::SslCredentials(opts), args);
  }

  testsupport::TempDir tmp_{"ovpolicy-testplugin-"};
  // Initialised from tmp_, which therefore has to be declared above it.
  const std::string dir_ = tmp_.Path();
  CertAndKey host_;
  std::unique_ptr<CmdRunner> runner_;
  std::thread stderrThread_;
  std::string stderr_;
};

TEST_F(OvTestPlugin, HandshakesAndServesOverMutualTls) {
  // Channel 7 is neither standard output nor standard error; the test expects it to come through
  // unchanged.
  Launch(R"({"stdio": [{"channel": 1, "data": "to stdout"}, {"channel": 2, "data": "to stderr"},
                       {"channel": 7, "data": "odd"}]})");
  const std::vector<std::string> f = Fields(ReadLine(runner_->Stdout()));
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "6");  // the highest version offered
  EXPECT_EQ(f[2], "tcp");
  EXPECT_EQ(f[3].rfind("127.0.0.1:", 0), 0u);
  const int port = std::stoi(f[3].substr(10));
  EXPECT_GE(port, 20000);
  EXPECT_LE(port, 25000);
  EXPECT_EQ(f[4], "grpc");
  EXPECT_GT(f[5].size(), 50u);

  TLSConfig tls = NewAutoTLSConfig(host_);
  // The last field carries the plugin's certificate. It must be loaded before the channel is made,
  // as Channel takes its roots from tls.
  ASSERT_FALSE(LoadServerCert(f[5], tls).has_value());
  auto channel = Channel(f[3], tls);

  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  grpc::ClientContext hc;
  hc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(grpc::health::v1::Health::NewStub(channel)->Check(&hc, req, &resp).ok());
  EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);

  grpc::ClientContext sc;
  auto stream = ::plugin::GRPCStdio::NewStub(channel)->StreamStdio(&sc, google::protobuf::Empty());
  std::vector<std::pair<int, std::string>> got;
  // Read returns false once the plugin ends the stream, so the loop collects all the messages, and
  // the comparison below checks their order too.
  for (::plugin::StdioData d; stream->Read(&d);) got.emplace_back(d.channel(), d.data());
  EXPECT_TRUE(stream->Finish().ok());
  const std::vector<std::pair<int, std::string>> want = {
      {1, "to stdout"}, {2, "to stderr"}, {7, "odd"}};
  EXPECT_EQ(got, want);

  grpc::ClientContext cc;
  ::plugin::Empty empty;
  EXPECT_TRUE(::plugin::GRPCController::NewStub(channel)->Shutdown(&cc, empty, &empty).ok());
  // An empty text means exit status 0: the Shutdown call alone made the plugin leave.
  EXPECT_EQ(Finish(), "");
}

TEST_F(OvTestPlugin, RefusesAClientWithoutTheHostCertificate) {
  Launch("");
  const std::vector<std::string> f = Fields(ReadLine(runner_->Stdout()));
  ASSERT_EQ(f.size(), 6u);
  auto stranger = GenerateCert();
  ASSERT_TRUE(stranger.ok());
  // The stranger trusts the plugin's certificate and has a well-formed one of its own, but not the
  // one Launch passed to the plugin. That leaves the plugin's check of its client as the reason
  // for the refusal.
  TLSConfig tls = NewAutoTLSConfig(stranger.value());
  ASSERT_FALSE(LoadServerCert(f[5], tls).has_value());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  grpc::health::v1::HealthCheckResponse resp;
  const grpc::Status st = grpc::health::v1::Health::NewStub(Channel(f[3], tls))
                              ->Check(&ctx, grpc::health::v1::HealthCheckRequest(), &resp);
  // gRPC reports a connection that cannot be set up as UNAVAILABLE. The plugin is still running
  // here, and TearDown kills it.
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE) << st.error_message();
}

TEST_F(OvTestPlugin, BadCookie) {
  for (const char* cookie : {"OVTESTPLUGIN_COOKIE=wrong", "OVTESTPLUGIN_COOKIE="}) {
    Launch("", {cookie});
    EXPECT_EQ(ReadLine(runner_->Stdout()), "");
    // Finish also joins the collecting thread, which the next Launch needs: assigning to a
    // std::thread that is still joinable ends the program.
    EXPECT_EQ(Finish(), "exit status 1") << cookie;
    EXPECT_EQ(stderr_, "bad cookie\n") << cookie;
    runner_.reset();
  }
}

TEST_F(OvTestPlugin, UnusableHostCertificateFailsWithOneLineOnly) {
  Launch("", {"PLUGIN_CLIENT_CERT=not a certificate"});
  EXPECT_EQ(ReadLine(runner_->Stdout()), "");
  EXPECT_EQ(Finish(), "exit status 1");
  // gRPC's own complaints stay out of standard error.
  EXPECT_EQ(stderr_.rfind("ovtestplugin: cannot listen on 127.0.0.1:", 0), 0u) << stderr_;
  // One newline in all shows that nothing else was written around the plugin's own message.
  EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
}

TEST_F(OvTestPlugin, ScenarioScriptsStderrDelaysExitsAndTheLine) {
  struct Row {
    const char* scenario;
    const char* line;  // nullptr: the real handshake line
    const char* stderrText;
    const char* exit;
  };
  // The first row covers a scripted line in place of the handshake, with standard error from
  // before and after it joined in order. The next two exit before any handshake, so the line read
  // is the scripted junk or nothing. The last keeps the real handshake but changes its fields.
  const Row rows[] = {
      {R"({"before": [{"stderr": "[INFO] warming up\n"}, {"sleep": 50}], "handshake": "hello",
          "after": [{"stderr": "panic: oops\n"}, {"exit": 2}]})",
       "hello", "[INFO] warming up\npanic: oops\n", "exit status 2"},
      {R"({"before": [{"stdout": "junk first\n"}, {"exit": 0}]})", "junk first", "", ""},
      {R"({"before": [{"exit": 4}]})", "", "", "exit status 4"},
      {R"({"send_cert": false, "version": 9, "after": [{"exit": 0}]})", nullptr, "", ""},
  };
  for (const Row& r : rows) {
    Launch(r.scenario);
    const std::string line = ReadLine(runner_->Stdout());
    if (r.line != nullptr) {
      EXPECT_EQ(line, r.line) << r.scenario;
    } else {
      const auto f = Fields(line);
      // Without the certificate the line has 5 fields instead of 6. The version is the scenario's
      // 9, although the host offered only 5 and 6.
      ASSERT_EQ(f.size(), 5u) << line;
      EXPECT_EQ(f[1], "9");
    }
    EXPECT_EQ(Finish(), r.exit) << r.scenario;
    // Compared only after Finish, when the whole of standard error has been collected.
    EXPECT_EQ(stderr_, r.stderrText) << r.scenario;
    runner_.reset();
  }
}

// Listens on 127.0.0.1:`port`; -1 when the port is taken.
int ListenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // One of the ways to get -1 is a bind to a port in use. On success the caller owns the
  // descriptor and holds the port until it closes it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(OvTestPlugin, FindsTheOneFreePortOfItsRangeWhereverItsProbeStarts) {
  // A range of 20 ports with all but its lowest taken: a probe that starts anywhere above the
  // lowest port must come round to it.
  constexpr int kPorts = 20;
  std::vector<int> held;
  int lo = 0;
  // Tries the blocks 26000 to 26019, 26020 to 26039 and so on, up to 31980 to 31999, and stops at
  // the first that can be held whole.
  for (int base = 26000; base < 32000 && lo == 0; base += kPorts) {
    for (int p = base; p < base + kPorts; ++p) {
      const int fd = ListenOn(p);
      if (fd < 0) break;
      held.push_back(fd);
    }
    // One taken port cuts the block short; the ports held so far are then released and the next
    // block starts from an empty list.
    if (held.size() == static_cast<std::size_t>(kPorts)) {
      lo = base;
    } else {
      for (int fd : held) ::close(fd);
      held.clear();
    }
  }
  ASSERT_NE(lo, 0) << "no 20 free ports in a row";
  ::close(held.front());  // the lowest port is the free one
  // Both ends belong to the range: with lo at 26000 the plugin gets 26000 to 26019.
  const std::vector<std::string> range = {"PLUGIN_MIN_PORT=" + std::to_string(lo),
                                          "PLUGIN_MAX_PORT=" + std::to_string(lo + kPorts - 1)};
  // A single run could happen to start its probe on the free port, so the test is repeated.
  for (int run = 0; run < 3; ++run) {
    Launch(R"({"after": [{"exit": 0}]})", range);
    const auto f = Fields(ReadLine(runner_->Stdout()));
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[3], "127.0.0.1:" + std::to_string(lo)) << "run " << run;
    EXPECT_EQ(Finish(), "");
    runner_.reset();
  }
  // Starts at 1 because the lowest port's descriptor is closed already, and its number may since
  // belong to something else.
  for (std::size_t i = 1; i < held.size(); ++i) ::close(held[i]);
}

TEST_F(OvTestPlugin, ListensOnAUnixSocket) {
  // The socket goes into the test's own temporary directory, so its path can be checked by its
  // prefix.
  Launch(R"({"network": "unix"})", {"PLUGIN_UNIX_SOCKET_DIR=" + dir_});
  const auto f = Fields(ReadLine(runner_->Stdout()));
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[2], "unix");
  EXPECT_EQ(f[3].rfind(dir_ + "/", 0), 0u);
  TLSConfig tls = NewAutoTLSConfig(host_);
  ASSERT_FALSE(LoadServerCert(f[5], tls).has_value());
  grpc::ClientContext cc;
  ::plugin::Empty empty;
  // "unix:" is gRPC's scheme for a socket path; the handshake field holds the bare path.
  EXPECT_TRUE(::plugin::GRPCController::NewStub(Channel("unix:" + f[3], tls))
                  ->Shutdown(&cc, empty, &empty)
                  .ok());
  EXPECT_EQ(Finish(), "");
}

TEST_F(OvTestPlugin, DiagnoseNamesItsArchitecture) {
  // This runner is never started and runner_ stays null, so TearDown has nothing to stop.
  CmdRunner r(nullptr, Command{OVTESTPLUGIN, {}, process::processtest::SanitizerEnv()});
  const std::string machine = platform::kArch == "amd64" ? "EM_X86_64" : "EM_AARCH64";
  const std::string want = "  ELF architecture: " + machine +
                           " (current architecture: " + std::string(platform::kArch) + ")\n";
  const std::string text = r.Diagnose();
  // Checked first because the subtraction below is unsigned and would wrap on a shorter text.
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(text.size() - want.size()), want);
  // "-rwx" is a regular file that its owner may read, write and execute; the other mode bits are
  // left open.
  EXPECT_NE(text.find("\n  Path: " + std::string(OVTESTPLUGIN) + "\n  Mode: -rwx"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace ovpolicy::plugrine
