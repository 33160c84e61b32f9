// The broker against a real plugin process: ovtestplugin with a broker script.
#include <gtest/gtest.h>

#include "plugrine/brokertest/eventually.h"
#include "plugrine/brokertest/threads.h"

#include <filesystem>
#include <fstream>

#include "internal/plugin/grpc_controller.grpc.pb.h"
#include "plugrine/cert.h"
#include "plugrine/grpc_broker.h"
#include "plugrine/grpc_broker_creds.h"
#include "plugrine/internal/cmdrunner/cmd_runner.h"
#include "plugrine/internal/ovtestplugin/broker_script.h"
#include "plugrine/runner/read_all.h"
#include "plugrine/timer_service.h"
#include "process/processtest/sanitizer_env.h"
#include "sync/mutex.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::plugrine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using brokertest::Eventually;
using brokertest::ThreadCount;

class Seen final : public GRPCBrokerObserver {
 public:
  std::atomic<int> arrived{0};
  sync::Mutex mu;
  std::string target OV_GUARDED_BY(mu);
  // The flag is ignored, so a message the broker drops counts as an arrival too.
  void OnFiled(const ::plugin::ConnInfo&, bool) override { arrived += 1; }
  void OnDialTarget(std::uint32_t, const std::string& t) override {
    sync::MutexLock lock(mu);
    target = t;
  }
};

// ovtestplugin started over mutual TLS with `script` as its broker script (none when empty).
class BrokerPlugin : public ::testing::Test {
 protected:
  // The broker goes first, while the plugin it talks to is still up. Kill then ends the plugin's
  // standard error, which lets the reader thread return and be joined; joinable() is false when
  // Stop has already joined it.
  void TearDown() override {
    broker_.reset();
    if (runner_) {
      runner_->Kill();
      if (stderrThread_.joinable()) stderrThread_.join();
      runner_->Wait();
    }
  }

  // The broker's waits take `timeout`; its expiries follow `timers_`, a manual clock.
  void Launch(const std::string& script, std::chrono::milliseconds timeout) {
    auto host = GenerateCert();
    ASSERT_TRUE(host.ok());
    std::vector<std::string> env = {"OVTESTPLUGIN_COOKIE=0123456789AB",
                                    "PLUGIN_PROTOCOL_VERSIONS=5",
                                    "PLUGIN_CLIENT_CERT=" + host.value().CertPem};
    if (!script.empty()) {
      std::ofstream(dir_ + "/broker.txt") << script;
      env.push_back("OVTESTPLUGIN_BROKER=" + dir_ + "/broker.txt");
    }
    for (auto& e : process::processtest::SanitizerEnv()) env.push_back(std::move(e));
    runner_ =
        std::make_unique<cmdrunner::CmdRunner>(nullptr, cmdrunner::Command{OVTESTPLUGIN, {}, env});
    ASSERT_FALSE(runner_->Start().has_value());
    // Reads for as long as the plugin runs, so a full pipe can't stall it. The lock is taken after
    // the read returns: held across a blocked read, it would make Stderr() hang as well.
    stderrThread_ = std::thread([this] {
      char buf[4096];
      while (true) {
        auto got = runner_->Stderr().Read(buf, sizeof buf);
        if (!got.ok() || got.value() == 0) return;
        sync::MutexLock lock(stderrMu_);
        stderr_.append(buf, got.value());
      }
    });
    std::string line;
    char c;
    // One byte at a time, so nothing past the newline is taken from standard output; what follows
    // stays for the drain in Stop.
    while (true) {
      auto got = runner_->Stdout().Read(&c, 1);
      if (!got.ok() || got.value() == 0 || c == '\n') break;
      line.push_back(c);
    }
    std::vector<std::string> f;
    std::size_t start = 0;
    // Splits at each bar, with the rest of the line as the last field: five bars give six fields,
    // and "a||b" gives "a", "" and "b". Counting from 0, field 3 is the address to dial and field
    // 5 the plugin's certificate.
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(line.substr(start, bar - start));
    }
    f.push_back(line.substr(start));
    ASSERT_EQ(f.size(), 6u) << line;
    TLSConfig tls = NewAutoTLSConfig(host.value());
    ASSERT_FALSE(LoadServerCert(f[5], tls).has_value());
    channel_ = grpc::CreateCustomChannel("ipv4:" + f[3], BrokerChannelCredentials(tls),
                                         BrokerChannelArgs(tls));
    GRPCBrokerOptions o;
    o.Timeout = timeout;
    o.Timers = timers_;
    o.Observer = seen_;
    broker_ = std::make_unique<GRPCBroker>(channel_, tls, runner_, nullptr, o);
    broker_->Start();
  }

  // Stops the plugin through its controller and returns what it wrote on standard error.
  std::string Stop() {
    broker_->Wait();
    grpc::ClientContext cc;
    ::plugin::Empty empty;
    (void)::plugin::GRPCController::NewStub(channel_)->Shutdown(&cc, empty, &empty);
    // Standard output is drained on its own thread while Wait blocks, so a plugin that still
    // prints can exit. The standard error reader is joined before its text is returned, so the
    // result runs to the end of that stream.
    std::thread outDrain([this] { runner::ReadAll(runner_->Stdout()); });
    runner_->Wait();
    outDrain.join();
    stderrThread_.join();
    return Stderr();
  }
  // What the plugin has written on standard error so far.
  std::string Stderr() {
    sync::MutexLock lock(stderrMu_);
    return stderr_;
  }

  testsupport::TempDir tmp_{"ovpolicy-broker-"};
  const std::string dir_ = tmp_.Path();
  std::shared_ptr<cmdrunner::CmdRunner> runner_;
  std::thread stderrThread_;
  sync::Mutex stderrMu_;
  std::string stderr_ OV_GUARDED_BY(stderrMu_);
  // Time stands still unless a test calls Advance, so no message expires while a slow machine is
  // still filing them.
  std::shared_ptr<TimerService> timers_ =
      std::make_shared<TimerService>(TimerService::Time::Manual);
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::unique_ptr<GRPCBroker> broker_;
};

TEST_F(BrokerPlugin, ScriptedMessagesAreFiledAndTenThousandAllExpire) {
  const int before = ThreadCount();
  Launch(
      "{service_id: 50000 network: \"tcp\" address: \"127.0.0.1:4100\"}\n"
      "flood 10000 {network: \"tcp\" address: \"127.0.0.1:1\"}\n",
      20s);
  // Blocks until the announcement for 50000 is filed. Dial reports its target on the way, so
  // seen_->target is set by the time it returns.
  auto ch = broker_->Dial(50000);
  ASSERT_TRUE(ch.ok()) << ch.error().Message();
  {
    sync::MutexLock lock(seen_->mu);
    EXPECT_EQ(seen_->target, "ipv4:127.0.0.1:4100");
  }
  int peak = 0;
  Eventually([&] {
    peak = std::max(peak, ThreadCount());
    return seen_->arrived >= 10001;
  });
  EXPECT_EQ(seen_->arrived.load(), 10001);
  EXPECT_LT(peak - before, 40);  // gRPC's pollers and the runner's readers; no thread per message
  EXPECT_GT(broker_->PendingCounts().first, 0u);
  timers_->Advance(20s);  // every message's expiry is due
  EXPECT_EQ(broker_->PendingCounts().first, 0u);
  EXPECT_EQ(timers_->Pending(), 0u);

  // Accepting after the mass expiry shows that the broker still works in the other direction. The
  // port is not known ahead, so the expected line is built from the listener's own address.
  auto l = broker_->Accept(9);
  ASSERT_TRUE(l.ok()) << l.error().Message();
  const std::string addr = l.value()->Addr().Address;
  const std::string want =
      "broker received {service_id: 9 network: \"tcp\" address: \"" + addr + "\"}\n";
  EXPECT_TRUE(Eventually([&] { return Stderr().find(want) != std::string::npos; })) << Stderr();
  Stop();
}

TEST_F(BrokerPlugin, APluginWithoutABrokerLeavesTheConnectionWorking) {
  Launch("", 100ms);
  std::optional<errors::Error> err;
  // The pump needs a moment to notice that the plugin has no broker service. Until then Send may
  // end differently, so it is repeated until the adapter reports itself closed.
  Eventually([&] {
    err = broker_->Streamer().Send(::plugin::ConnInfo());
    return err && err->Message() == "broker closed";
  });
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "broker closed");
  broker_->Close();
  // Stop sends Shutdown over the same channel and waits for the process to end, so getting here
  // shows that the connection outlived the broker stream.
  EXPECT_EQ(Stop().find("broker received"), std::string::npos);
}

TEST(BrokerScript, ReadsStepsAndRejectsBadLines) {
  auto ok = testplugin::ParseBrokerScript(
      "# x\n\n{service_id: 2}\nsleep 5\nflood 3 {network: \"tcp\"}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  ASSERT_EQ(ok.value().size(), 3u);
  EXPECT_EQ(ok.value()[1].Kind, testplugin::BrokerStep::Kind::Sleep);
  EXPECT_EQ(ok.value()[2].N, 3);
  struct Case {
    const char* text;
    const char* want;
  } bad[] = {
      {"sleep\n", "broker script line 1: not a message in text form: sleep"},
      {"sleep x\n", "broker script line 1: a count is missing"},
      {"sleep 5 6\n", "broker script line 1: sleep takes milliseconds"},
      {"{}\n{nope: 1}\n", "broker script line 2: not a message in text form: {nope: 1}"},
      {"flood 2 x\n", "broker script line 1: not a message in text form: x"},
  };
  for (const auto& c : bad) {
    auto r = testplugin::ParseBrokerScript(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace ovpolicy::plugrine
