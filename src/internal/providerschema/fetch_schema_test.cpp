/*
 * Runs FetchSchema against a real example provider executable and checks both the answer and what
 * is left of the process. A Provider copies that executable into its own temporary directory,
 * writes the JSON that scripts its behaviour beside it, and points OVTEST_PROVIDER_LOG at a start
 * log there. A test fetches, checks the schema or the error text, then calls ExpectGone, which
 * reads the log for the process id. ExpectGone wants exactly one start, so a test that uses it may
 * fetch just once per Provider. The logger tests set OVPOLICY_LOG instead and look at descriptor 2
 * or at the logger itself.
 */
#include "internal/providerschema/fetch_schema.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "http/testserver/scoped_env.h"
#include "internal/archive/testhelper/install_fixtures.h"
#include "internal/schemacache/schema_cache.h"
#include "testsupport/temp_dir.h"

namespace ovpolicy::internal::providerschema {
namespace {

using namespace std::chrono_literals;
using archive::testing::ReadFile;
using archive::testing::WriteFile;
using http::testserver::ScopedEnv;
using testsupport::TempDir;

// The example provider copied into a fresh directory with `schema` beside it.
struct Provider {
  // The log path and the environment variable are set in the initializer list, before any fetch
  // can start a process that would inherit them.
  explicit Provider(const std::string& schema)
      : log(tmp.Path() + "/starts.log"), env("OVTEST_PROVIDER_LOG", log) {
    exe = tmp.Path() + "/orvane-provider-example";
    std::filesystem::copy_file(EXAMPLE_PROVIDER, exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    WriteFile(tmp.Path() + "/schema.json", schema);
  }
  // The process ids the provider logged at its starts.
  std::vector<pid_t> Pids() const {
    std::vector<pid_t> out;
    std::istringstream in(ReadFile(log));
    // The log is read as pairs of words split by whitespace, the second of each pair being the
    // process id.
    for (std::string word, pid; in >> word >> pid;)
      out.push_back(static_cast<pid_t>(std::stol(pid)));
    return out;
  }
  // The provider started once (unless `mayNotHaveLogged`: one killed at a short start limit may
  // end before it logs its start), and no process of it is left, logged or not.
  void ExpectGone(bool mayNotHaveLogged = false) const {
    // An empty list is accepted just for a start that may have been cut short; more than one start
    // fails in either case.
    const auto pids = Pids();
    if (!(mayNotHaveLogged && pids.empty())) {
      ASSERT_EQ(pids.size(), 1u);
      EXPECT_EQ(::kill(pids[0], 0), -1);  // neither running nor left as a zombie
      EXPECT_EQ(errno, ESRCH);
    }
    // The log can't show a process that died or hung before writing to it, so every running
    // executable is compared too. The copy has a path of its own, so providers of other tests
    // running at once don't match.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      // Entries of /proc that aren't processes, processes that end during the scan and links this
      // user may not read all set the error code, and are passed over instead of throwing.
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path() / "exe", ec);
      EXPECT_FALSE(!ec && target == exe) << "process " << entry.path().filename() << " still runs";
    }
  }
  // The order of these members matters: log is built from tmp, and env from log. Destruction runs
  // backwards, so the directory goes last.
  TempDir tmp;
  std::string log;
  ScopedEnv env;
  std::string exe;
};

// A fragment without its outer braces, so that a test can put the protocol number in front of it
// and close the object itself.
constexpr const char* kThing =
    R"("resources": {"example_thing": {"attributes": [{"name": "name", "type": "string"}],
  "blocks": [{"name": "rule", "nesting": "list", "block": {"attributes": [{"name": "port", "type": "number"}]}}]}})";

TEST(FetchSchemaTest, BothProtocolsGiveTheConvertedSchema) {
  for (const char* protocol : {"5", "6"}) {
    SCOPED_TRACE(protocol);
    Provider p(std::string("{\"protocol\": ") + protocol + ", " + kThing + "}");
    auto got = FetchSchema({}, p.exe);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // Encoding the schema to its cache text lets one string comparison cover it all: the attribute
    // "name" stays a plain type, while the list block "rule" becomes a list of objects beside it.
    auto record = schemacache::EncodeCachedRecord(got.value());
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(
        record.value(),
        R"({"provider":["object",{}],"resources":{"example_thing":["object",{"name":"string","rule":["list",["object",{"port":"number"}]]}]},"data_sources":{}})");
    p.ExpectGone();
  }
}

// Each case fails at a different stage: the handshake, the provider's answer, and the conversion
// of that answer. The process must be gone after each of them.
TEST(FetchSchemaTest, FailuresLeaveNoProcess) {
  struct Case {
    std::string name;
    std::string schema;
    std::string want;
    std::chrono::milliseconds startTimeout;  // room for a loaded machine where it must start
    bool mayEndUnlogged = false;  // killed at the start limit, perhaps before its first line
  };
  // The first provider would answer after an hour: only the start timeout can end that fetch.
  const Case cases[] = {
      {"no handshake in time", R"({"handshake_delay_ms": 3600000})",
       "connecting to provider: timeout while waiting for plugin to start", 1500ms, true},
      {"error diagnostics",
       R"({"diagnostics": [{"severity": "error", "summary": "bad", "detail": "worse"}]})",
       "provider reported an error producing its schema: bad: worse", 12000ms},
      {"bad type", R"({"resources": {"r": {"attributes": [{"name": "a", "type_text": ""}]}}})",
       "resource \"r\": attribute \"a\": unexpected end of JSON input", 12000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provider p(c.schema);
    FetchLimits limits;
    limits.StartTimeout = c.startTimeout;
    auto got = FetchSchema({}, p.exe, limits);
    ASSERT_FALSE(got.ok());
    // Only the start of the message is compared, so further detail after it doesn't break the
    // test.
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
    p.ExpectGone(c.mayEndUnlogged);
  }
}

// A provider that doesn't act on the shutdown request must not turn a good answer into an error,
// nor outlive the fetch.
TEST(FetchSchemaTest, ProviderIgnoringShutdownIsKilled) {
  Provider p(R"({"ignore_shutdown": true, "resources": {"r": {}}})");
  auto got = FetchSchema({}, p.exe);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value()->Resources.count("r"), 1u);
  p.ExpectGone();
}

TEST(FetchSchemaTest, CallerCancellationEndsTheRequest) {
  Provider p(R"({"resources": {"r": {}}})");
  std::stop_source stop;
  // Stop is requested before the fetch begins, so the outcome doesn't depend on timing. ExpectGone
  // still wants one logged start, so the cancelled context has to end the request and not prevent
  // the launch.
  stop.request_stop();
  auto got = FetchSchema(trace::Context().WithStopToken(stop.get_token()), p.exe);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), errors::Kind::Cancelled)) << got.error().Message();
  p.ExpectGone();
}

// Runs `f` with fd 2 pointed at a file; what was written there.
template <class F>
std::string CaptureStderr(const std::string& path, const F& f) {
  // Text buffered before the switch would otherwise land in the file. Redirecting the descriptor,
  // not the stream, also catches writes that bypass stdio.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  // An ASSERT inside a lambda passed as `f` returns from that lambda alone, so descriptor 2 is
  // still restored after a failure.
  f();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return ReadFile(path);
}

// Fetches twice from one Provider, which logs two starts, so ExpectGone would fail here.
TEST(FetchSchemaTest, ProviderStderrReachesOnlyTheLog) {
  Provider p(R"({"stderr_text": "hello from the provider\n", "resources": {"r": {}}})");
  {
    ScopedEnv env("OVPOLICY_LOG", std::nullopt);
    const std::string out = CaptureStderr(p.tmp.Path() + "/quiet.txt",
                                          [&] { ASSERT_TRUE(FetchSchema({}, p.exe).ok()); });
    EXPECT_EQ(out, "");
  }
  ScopedEnv env("OVPOLICY_LOG", "debug");
  const std::string out =
      CaptureStderr(p.tmp.Path() + "/debug.txt", [&] { ASSERT_TRUE(FetchSchema({}, p.exe).ok()); });
  // The text must sit on a log line, not arrive raw: the part of its line before it has to name
  // the logger. With a newline at index 40 and the text at 75, characters 41 to 74 are searched;
  // without an earlier newline the search begins at 0.
  const std::size_t at = out.find("hello from the provider");
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t lineStart =
      out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
  EXPECT_NE(out.substr(lineStart, at - lineStart).find("providerschema"), std::string::npos) << out;
}

TEST(FetchSchemaTest, LoggerFollowsTheEnvironment) {
  // " DEBUG " shows that surrounding spaces and letter case don't matter, and "chatty" that an
  // unknown word turns logging fully on, not off.
  const std::pair<std::optional<std::string>, vyrlog::Level> cases[] = {
      {std::nullopt, vyrlog::Level::Off}, {"", vyrlog::Level::Off},
      {" DEBUG ", vyrlog::Level::Debug},  {"warn", vyrlog::Level::Warn},
      {"chatty", vyrlog::Level::Trace},
  };
  for (const auto& [value, want] : cases) {
    ScopedEnv env("OVPOLICY_LOG", value);
    auto logger = PluginLogger();
    if (want == vyrlog::Level::Off) {
      // Off is checked by identity: the shared null logger itself must come back, not a new logger
      // with its level set to off.
      EXPECT_EQ(logger, vyrlog::NullLogger()) << value.value_or("(unset)");
    } else {
      EXPECT_EQ(logger->GetLevel(), want) << *value;
      EXPECT_EQ(logger->Name(), "providerschema");
    }
  }
}

}  // namespace
}  // namespace ovpolicy::internal::providerschema
