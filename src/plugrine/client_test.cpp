/*
 * Drives the plugin client through real child processes: small shell scripts that print a
 * handshake line, and a test plugin that takes a cookie. Most cases build a config, call Start and
 * check its address or exact error, then look at files that the script left behind to learn what
 * the child saw or whether it ran. The attach cases use a fake process instead. Where an exit is
 * checked, WaitTasks comes first, because the exit is recorded in the background.
 */
#include "plugrine/client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plugrine/callers.h"
#include "sync/mutex.h"
#include "testsupport/temp_dir.h"

extern char** environ;

namespace ovpolicy::plugrine {
namespace {

using namespace std::chrono_literals;

// A temporary directory for plugin scripts, removed afterwards.
class ClientTest : public ::testing::Test {
 protected:
  // Writes an executable script and returns its full path. The scripts name their output after $0,
  // so what the script "count" writes to "$0.runs" is read back with Read("count.runs").
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
  }
  // A file that does not exist reads as an empty string, which the tests use as the sign that a
  // script has not written it.
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A provider client (grpc and netrpc allowed, no certificate) for `path`.
  std::shared_ptr<ClientConfig> Config(const std::string& path) {
    auto c = ProviderPluginConfig(path, vyrlog::NullLogger());
    c->Managed = false;
    c->AutoMTLS = false;
    c->AllowedProtocols = std::vector<Protocol>{"grpc", "netrpc"};
    return c;
  }

  // Must stay above dir_, which is initialised from it; members are built in the order of their
  // declaration.
  testsupport::TempDir tmp_{"plugrine-client-"};
  const std::string dir_ = tmp_.Path();
};

// Splits the text of /proc/self/environ, where each entry ends in a NUL. The last NUL adds no
// empty entry: for "A=1", NUL, "B=2", NUL the second pass sets start to 8, the size, and the loop
// ends with two entries.
std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST_F(ClientTest, ChildEnvironmentOrderAndOverrides) {
  // Set in the host so that the handshake has something to override: the child must see 10000, not
  // 1.
  ASSERT_EQ(setenv("PLUGIN_MIN_PORT", "1", 1), 0);
  ASSERT_EQ(setenv("OVPOLICY_CLIENT_TEST_HOST", "host", 1), 0);
  std::vector<std::string> host;
  for (char** e = environ; *e != nullptr; ++e) {
    // Left out of the expected host entries because the handshake's own PLUGIN_MIN_PORT comes
    // later and replaces it.
    if (std::string_view(*e).rfind("PLUGIN_MIN_PORT=", 0) != 0) host.emplace_back(*e);
  }
  for (bool skipHost : {false, true}) {
    SCOPED_TRACE(skipHost);
    // cp copies its own environment exactly as it was given (a shell would reorder it).
    auto c = Config("/bin/cp");
    c->Cmd->Args = {"/proc/self/environ", dir_ + "/env.out"};
    // The 7 must not reach the child either; the handshake's 25000 is expected in its later place.
    c->Cmd->Env = {"OWN=1", "PLUGIN_MAX_PORT=7"};
    c->SkipHostEnv = skipHost;
    c->AutoMTLS = true;
    {
      auto client = NewClient(c);
      // cp ends without printing a handshake line, so Start fails, but by then the child has saved
      // its environment. The client is gone before the file is read.
      EXPECT_FALSE(client->Start().ok());
    }
    std::vector<std::string> env = SplitNul(Read("env.out"));
    ASSERT_GE(env.size(), 6u);
    // The command's own entries, the host's, the handshake's and the certificate; a later
    // entry of a name replaces an earlier one in its own place.
    std::vector<std::string> want{"OWN=1"};
    if (!skipHost) want.insert(want.end(), host.begin(), host.end());
    want.push_back(std::string(kProviderCookieKey) + "=" + std::string(kProviderCookieValue));
    want.push_back("PLUGIN_MIN_PORT=10000");
    want.push_back("PLUGIN_MAX_PORT=25000");
    want.push_back("PLUGIN_PROTOCOL_VERSIONS=5,6");
    // The one extra entry is the certificate. Its text is not known beforehand, so only its
    // beginning is compared below.
    ASSERT_EQ(env.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(env[i], want[i]) << i;
    EXPECT_EQ(env.back().rfind("PLUGIN_CLIENT_CERT=-----BEGIN CERTIFICATE-----\n", 0), 0u);
    const bool sawHost =
        std::find(env.begin(), env.end(), "OVPOLICY_CLIENT_TEST_HOST=host") != env.end();
    EXPECT_EQ(sawHost, !skipHost);
  }
  unsetenv("PLUGIN_MIN_PORT");
  unsetenv("OVPOLICY_CLIENT_TEST_HOST");
}

TEST_F(ClientTest, NoPluginSetsOfferNothing) {
  const std::string path =
      Script("env", "cat /proc/self/environ > \"$0.out\"\necho '1|5|tcp|127.0.0.1:1|grpc'\n");
  auto c = Config(path);
  // With no plugin sets the client has no version to offer, so the script's 5 cannot match. The
  // variable is still sent, with an empty value.
  c->VersionedPlugins.reset();
  auto client = NewClient(c);
  auto r = client->Start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(),
            "incompatible API version with plugin. Plugin version: 5, Client versions: []");
  std::vector<std::string> env = SplitNul(Read("env.out"));
  EXPECT_NE(std::find(env.begin(), env.end(), "PLUGIN_PROTOCOL_VERSIONS="), env.end());
}

TEST_F(ClientTest, IdExitedAndASecondStart) {
  // The script adds a line for each launch, which shows whether a second Start runs it again. With
  // exec, sleep takes over the shell's process id, so the signal sent below reaches the process
  // that holds the pipe.
  const std::string path = Script(
      "count", "echo run >> \"$0.runs\"\necho '1|5|tcp|127.0.0.1:1234|grpc'\nexec sleep 60\n");
  auto client = NewClient(Config(path));
  EXPECT_EQ(client->ID(), "");
  EXPECT_FALSE(client->Exited());
  auto first = client->Start();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  const std::string id = client->ID();
  // "0" is what ID gives after a launch that failed, as ExecutablesThatCannotRun checks.
  EXPECT_NE(id, "0");
  auto second = client->Start();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().Address, first.value().Address);
  EXPECT_EQ(client->ID(), id);
  EXPECT_EQ(Read("count.runs"), "run\n");
  EXPECT_EQ(client->GetProtocol(), "grpc");
  EXPECT_EQ(client->NegotiatedVersion(), 5);
  auto rc = client->ReattachConfig();
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(rc->Protocol, "grpc");
  EXPECT_EQ(rc->Addr.Address, "127.0.0.1:1234");
  EXPECT_EQ(std::to_string(rc->Pid), id);
  EXPECT_FALSE(client->Exited());
  // Stopped through the process: the waiter records the exit.
  ASSERT_EQ(kill(static_cast<pid_t>(std::stoi(id)), SIGKILL), 0);
  // Exited is read only after the background tasks are done; checked right after the kill it could
  // still be false.
  client->WaitTasks();
  EXPECT_TRUE(client->Exited());
}

// Three ways for a launch to fail: no such file, a file without execute permission, and a
// directory. Only the start of the message is compared, since the rest depends on the system.
TEST_F(ClientTest, ExecutablesThatCannotRun) {
  const std::string text = dir_ + "/text";
  std::ofstream(text) << "not a program\n";
  struct Case {
    std::string path;
    std::string prefix;
  } cases[] = {
      {dir_ + "/missing", "cannot start " + dir_ + "/missing: "},
      {text, "cannot start " + text + ": "},
      {dir_, "cannot start " + dir_ + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto client = NewClient(Config(c.path));
    auto r = client->Start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().rfind(c.prefix, 0), 0u) << r.error().Message();
    // A failed launch leaves "0", whereas a config refused before any launch leaves the ID empty,
    // as in ConfigurationChecks.
    EXPECT_EQ(client->ID(), "0");
    EXPECT_FALSE(client->ReattachConfig().has_value());
  }
}

TEST_F(ClientTest, OverLongFirstLineIsNoLine) {
  // Prints 70,000 x characters as the first line and then a valid handshake line. Start must fail
  // all the same: after the over-long line the scan does not go on to the next one.
  const std::string path = Script("long",
                                  "head -c 70000 /dev/zero | tr '\\0' x\necho\necho "
                                  "'1|5|tcp|127.0.0.1:1|grpc'\nexec sleep 60\n");
  auto log = std::make_shared<vyrlog::MemoryOutput>();
  auto config = Config(path);
  vyrlog::LoggerOptions opts;
  opts.Output = log;
  // Without the time the log text is the same on each run and can be searched for a fixed line.
  opts.DisableTime = true;
  config->Logger = vyrlog::New(opts);
  auto client = NewClient(config);
  auto r = client->Start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message().rfind("Unrecognized remote plugin message: \nFailed to read any "
                                      "lines from plugin's stdout\nThis usually means",
                                      0),
            0u)
      << r.error().Message().substr(0, 200);
  EXPECT_NE(log->Text().find(
                "[ERROR] error encountered while scanning stdout: error=\"line too long\"\n"),
            std::string::npos)
      << log->Text();
}

TEST_F(ClientTest, LaterStandardOutputIsDrained) {
  // After the handshake a megabyte more on standard output: the drain keeps the pipe moving.
  const std::string path = Script("drain",
                                  "echo '1|5|tcp|127.0.0.1:1|grpc'\nhead -c 1000000 /dev/zero\n"
                                  "echo done > \"$0.done\"\nexec sleep 60\n");
  auto client = NewClient(Config(path));
  ASSERT_TRUE(client->Start().ok());
  // The script writes drain.done only once head has put out its 1,000,000 bytes, far more than a
  // Linux pipe holds by default. Without a reader head would block and the file would stay empty
  // until the 20 seconds are over.
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       Read("drain.done").empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(Read("drain.done"), "done\n");
}

TEST_F(ClientTest, LongestLineIsAccepted) {
  // 65,535 bytes and "\n" fit; one byte more does not.
  const std::string line = "1|5|tcp|127.0.0.1:1|grpc";
  // The handshake line has 24 bytes, so the paddings are 65,511 and 65,512 spaces, giving lines of
  // 65,535 and 65,536 bytes. The first also shows that trailing spaces do not spoil the last
  // field.
  for (std::size_t pad : {65535 - line.size(), 65536 - line.size()}) {
    SCOPED_TRACE(pad);
    const std::string path =
        Script("edge", "printf '" + line + "'\nhead -c " + std::to_string(pad) +
                           " /dev/zero | tr '\\0' ' '\necho\nexec sleep 60\n");
    auto client = NewClient(Config(path));
    auto r = client->Start();
    EXPECT_EQ(r.ok(), pad + line.size() == 65535);
  }
}

// Each case spoils a config that would otherwise start and expects the exact error. The command
// must not have run, and the ID stays empty.
TEST_F(ClientTest, ConfigurationChecks) {
  struct Case {
    const char* name;
    std::function<void(ClientConfig&)> edit;
    const char* error;
  } cases[] = {
      {"none", [](ClientConfig& c) { c.Cmd.reset(); },
       "exactly one of Cmd, or Reattach, or RunnerFunc must be set"},
      {"two", [](ClientConfig& c) { c.Reattach = ReattachConfig{}; },
       "exactly one of Cmd, or Reattach, or RunnerFunc must be set"},
      {"secure+reattach",
       [](ClientConfig& c) {
         // Without this the config would have both Cmd and Reattach and fail the "exactly one"
         // check instead of the one meant here.
         c.Cmd.reset();
         c.Reattach = ReattachConfig{};
         c.SecureConfig = SecureConfig{"x", NewSHA256()};
       },
       "only one of Reattach or SecureConfig can be set"},
      {"mux+reattach",
       [](ClientConfig& c) {
         c.Cmd.reset();
         c.Reattach = ReattachConfig{};
         c.GRPCBrokerMultiplex = true;
       },
       "gRPC broker multiplexing is not supported with Reattach config"},
      {"no checksum",
       [](ClientConfig& c) {
         c.SecureConfig = SecureConfig{"", NewSHA256()};
       },
       "error verifying checksum: no checksum provided"},
      {"no hash",
       [](ClientConfig& c) {
         c.SecureConfig = SecureConfig{"x", nullptr};
       },
       "error verifying checksum: no hash implementation provided"},
      {"mismatch",
       [](ClientConfig& c) {
         // As long as a SHA-256 sum, so the bytes themselves must be compared; the "short sum"
         // case below differs in length already.
         c.SecureConfig = SecureConfig{std::string(32, 'a'), NewSHA256()};
       },
       "checksums did not match"},
      {"short sum",
       [](ClientConfig& c) {
         c.SecureConfig = SecureConfig{"a", NewSHA256()};
       },
       "checksums did not match"},
  };
  // Would leave never.ran behind if a case got as far as running it.
  const std::string path = Script("never", "echo ran > \"$0.ran\"\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = Config(path);
    c.edit(*config);
    auto client = NewClient(config);
    auto r = client->Start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_EQ(client->ID(), "");
  }
  EXPECT_EQ(Read("never.ran"), "");
}

TEST_F(ClientTest, MatchingChecksumStarts) {
  const std::string path = Script("sum", "echo '1|5|tcp|127.0.0.1:1|grpc'\nexec sleep 60\n");
  auto h = NewSHA256();
  // The sum covers the whole file, with the "#!/bin/sh" line that Script puts in front, so the
  // file is read back rather than hashed from the body.
  h->Write(Read("sum"));
  auto config = Config(path);
  // The client gets a new hash object, since h has already taken in the file.
  config->SecureConfig = SecureConfig{h->Sum(), NewSHA256()};
  auto client = NewClient(config);
  EXPECT_TRUE(client->Start().ok());
}

// NewClient fills in the caller's own config object, so the defaults are read from c. The second
// half checks that values already set are kept.
TEST(NewClient, Defaults) {
  auto c = std::make_shared<ClientConfig>();
  auto client = NewClient(c);
  EXPECT_EQ(c->MinPort, 10000u);
  EXPECT_EQ(c->MaxPort, 25000u);
  EXPECT_EQ(c->StartTimeout, std::chrono::seconds(60));
  EXPECT_TRUE(c->Stderr && c->SyncStdout && c->SyncStderr);
  EXPECT_EQ(*c->AllowedProtocols, std::vector<Protocol>{"netrpc"});
  ASSERT_TRUE(c->Logger);
  EXPECT_EQ(c->Logger->Name(), "plugin");
  EXPECT_EQ(c->Logger->GetLevel(), vyrlog::Level::Trace);
  EXPECT_EQ(c->PluginLogBufferSize, 65536);

  auto kept = std::make_shared<ClientConfig>();
  kept->MinPort = 5;
  // An empty list counts as set and stays empty; only a list that is absent becomes "netrpc".
  kept->AllowedProtocols = std::vector<Protocol>{};
  kept->StartTimeout = 1s;
  NewClient(kept);
  EXPECT_EQ(kept->MinPort, 5u);
  // The port defaults come as a pair: with MinPort set to 5, MaxPort is left at 0 and does not
  // become 25000.
  EXPECT_EQ(kept->MaxPort, 0u);
  EXPECT_TRUE(kept->AllowedProtocols->empty());
  EXPECT_EQ(kept->StartTimeout, 1s);
}

// A process that never ends by itself, for the attach path.
class FakeAttached : public runner::AttachedRunner, public runner::IdentityAddrTranslator {
 public:
  std::string ID() override { return "42"; }
  std::optional<errors::Error> Kill() override { return std::nullopt; }
  // Blocks until End is called, as waiting for a live process would. The flag is tested in a loop
  // because a condition variable may wake without a notification.
  std::optional<errors::Error> Wait() override {
    sync::MutexLock lock(mu);
    while (!ended) lock.Wait(cv);
    return std::nullopt;
  }
  void End() {
    sync::MutexLock lock(mu);
    ended = true;
    cv.notify_all();
  }
  sync::Mutex mu;
  std::condition_variable cv;
  bool ended OV_GUARDED_BY(mu) = false;
};

// Attaches to the fake process with and without Test. Both record the exit; they differ in the
// version and the ID that the client reports.
TEST(Reattach, AttachesAndRecordsTheExit) {
  for (bool test : {false, true}) {
    SCOPED_TRACE(test);
    auto fake = std::make_shared<FakeAttached>();
    auto c = std::make_shared<ClientConfig>();
    ReattachConfig rc;
    rc.Addr = {"unix", "/tmp/x.sock"};
    rc.ProtocolVersion = 7;
    rc.Test = test;
    rc.ReattachFunc = [fake]() -> errors::Result<std::shared_ptr<runner::AttachedRunner>> {
      return std::shared_ptr<runner::AttachedRunner>(fake);
    };
    c->Reattach = rc;
    auto client = NewClient(c);
    auto r = client->Start();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().Address, "/tmp/x.sock");
    // The reattach config names no protocol, and the client then reports "netrpc".
    EXPECT_EQ(client->GetProtocol(), "netrpc");
    // Only a test attach takes over the version 7 from the config, and only an ordinary one takes
    // the runner's ID. ReattachConfig below returns 7 either way.
    EXPECT_EQ(client->NegotiatedVersion(), test ? 7 : 0);
    EXPECT_EQ(client->ID(), test ? "" : "42");
    ASSERT_TRUE(client->ReattachConfig().has_value());
    EXPECT_EQ(client->ReattachConfig()->ProtocolVersion, 7);
    EXPECT_FALSE(client->Exited());
    // Lets the fake's Wait return, which is what allows the client to record the exit.
    fake->End();
    client->WaitTasks();
    EXPECT_TRUE(client->Exited());
  }
}

TEST(Reattach, DefaultAttachOfAMissingProcess) {
  auto c = std::make_shared<ClientConfig>();
  ReattachConfig rc;
  // Above the highest process id that Linux hands out, so no running process can have it. With no
  // ReattachFunc set, the client's own attach is used.
  rc.Pid = 999999999;
  rc.Addr = {"tcp", "127.0.0.1:1"};
  c->Reattach = rc;
  auto client = NewClient(c);
  auto r = client->Start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "reattachment process not found");
}

TEST(OvTestPlugin, HandshakeWithItsCertificate) {
  auto c = PolicyPluginConfig(OVTESTPLUGIN, vyrlog::DiscardOutput(), vyrlog::NullLogger());
  // The cookie that the test plugin expects, in place of the one set up by PolicyPluginConfig.
  c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
  c->Handshake.MagicCookieValue = "0123456789AB";
  auto client = NewClient(c);
  auto r = client->Start();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r.value().Network, "tcp");
  // The plugin's port is not known beforehand, so only the host part is compared.
  EXPECT_EQ(r.value().Address.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(client->GetProtocol(), "grpc");
  EXPECT_EQ(client->NegotiatedVersion(), 1);
  ASSERT_TRUE(c->TLSConfig.has_value());
  EXPECT_EQ(c->TLSConfig->RootCAsPem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  // One certificate serves as the root for both directions.
  EXPECT_EQ(c->TLSConfig->RootCAsPem, c->TLSConfig->ClientCAsPem);
}

TEST(OvTestPlugin, WrongCookieEndsBeforeTheLine) {
  auto buffer = std::make_shared<vyrlog::MemoryOutput>();
  auto c = PolicyPluginConfig(OVTESTPLUGIN, buffer, vyrlog::NullLogger());
  c->Handshake.MagicCookieKey = "OVTESTPLUGIN_COOKIE";
  c->Handshake.MagicCookieValue = "wrong";
  auto client = NewClient(c);
  auto r = client->Start();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("Failed to read any lines"), std::string::npos);
  // The plugin's output is copied in the background; waiting first makes sure that the whole text
  // is in the buffer.
  client->WaitTasks();
  EXPECT_EQ(buffer->Text(), "bad cookie\n");
  EXPECT_TRUE(client->Exited());
}

}  // namespace
}  // namespace ovpolicy::plugrine
