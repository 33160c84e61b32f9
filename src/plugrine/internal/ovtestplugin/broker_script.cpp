/*
 * Plays a script of broker messages to whoever opens the broker stream. BrokerServiceFromEnv reads
 * the script file, ParseBrokerScript turns its lines into steps, and ScriptedBroker replays them
 * from the start on a stream while a second thread logs what comes in. Messages are checked as
 * text when the script is parsed and kept serialized. SetSelf has to come before a step with
 * "@SELF@" runs, or that address goes out empty.
 */
#include "plugrine/internal/ovtestplugin/broker_script.h"

#include <google/protobuf/text_format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "plugrine/grpc_broker_stream.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine::testplugin {
namespace {

using ::plugin::ConnInfo;

// The braces are the script's own syntax and are stripped before protobuf parses the rest, so `{}`
// gives an empty message. Empty text is refused by the first test, as `find` then returns npos.
std::optional<ConnInfo> ParseMessage(std::string_view text) {
  const std::size_t open = text.find('{'), close = text.rfind('}');
  if (open != 0 || close != text.size() - 1) return std::nullopt;
  ConnInfo m;
  if (!google::protobuf::TextFormat::ParseFromString(std::string(text.substr(1, close - 1)), &m)) {
    return std::nullopt;
  }
  return m;
}

class ScriptedBroker final : public ::plugin::GRPCBroker::Service, public BrokerService {
 public:
  explicit ScriptedBroker(std::vector<BrokerStep> steps) : steps_(std::move(steps)) {}
  grpc::Service* Service() override { return this; }
  void SetSelf(const std::string& address) override {
    sync::MutexLock lock(mu_);
    self_ = address;
  }

  grpc::Status StartStream(grpc::ServerContext* ctx,
                           grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override {
    // Reads on its own thread, so that a sleeping script does not hold up the log of received
    // messages.
    std::thread reader([&] {
      ConnInfo m;
      while (stream->Read(&m)) {
        const std::string line = "broker received {" + OneLineText(m) + "}\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }
    });
    for (const BrokerStep& s : steps_) {
      if (ctx->IsCancelled()) break;
      if (s.Kind == BrokerStep::Kind::Sleep) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.N));
        continue;
      }
      ConnInfo m;
      m.ParseFromString(s.Message);
      // Filled in when the step runs, since the address may be known only once the server listens.
      // The lock is needed because SetSelf can run while a stream is being served.
      if (m.address() == "@SELF@") {
        sync::MutexLock lock(mu_);
        m.set_address(self_);
      }
      if (s.Kind == BrokerStep::Kind::Send) {
        if (!stream->Write(m)) break;
        continue;
      }
      // The id is overwritten for each copy: `flood 3` sends ids 1, 2 and 3, whatever id the
      // script gave.
      for (long i = 1; i <= s.N; ++i) {
        m.set_service_id(static_cast<std::uint32_t>(i));
        if (!stream->Write(m)) break;
      }
    }
    reader.join();  // the stream ends when the host closes it
    return grpc::Status::OK;
  }

 private:
  std::vector<BrokerStep> steps_;
  sync::Mutex mu_;
  std::string self_ OV_GUARDED_BY(mu_);
};

}  // namespace

errors::Result<std::vector<BrokerStep>> ParseBrokerScript(std::string_view text) {
  std::vector<BrokerStep> steps;
  std::istringstream in{std::string(text)};
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before the skip, so that errors give the line's place in the file, blank and `#`
    // lines included.
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "broker script line " + std::to_string(lineNo) + ": ";
    BrokerStep s;
    std::string_view rest = line;
    if (line.rfind("sleep ", 0) == 0 || line.rfind("flood ", 0) == 0) {
      char* end = nullptr;
      // Both keywords take six characters with their space, so the number starts at offset 6.
      s.N = std::strtol(line.c_str() + 6, &end, 10);
      if (end == line.c_str() + 6 || s.N < 0) return errors::Error(where + "a count is missing");
      if (line[0] == 's') {
        if (*end != '\0') return errors::Error(where + "sleep takes milliseconds");
        s.Kind = BrokerStep::Kind::Sleep;
        steps.push_back(std::move(s));
        continue;
      }
      s.Kind = BrokerStep::Kind::Flood;
      rest = std::string_view(end);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    auto m = ParseMessage(rest);
    if (!m) return errors::Error(where + "not a message in text form: " + std::string(rest));
    s.Message = m->SerializeAsString();
    steps.push_back(std::move(s));
  }
  return steps;
}

errors::Result<std::shared_ptr<BrokerService>> BrokerServiceFromEnv() {
  const char* path = std::getenv("OVTESTPLUGIN_BROKER");
  if (path == nullptr || *path == '\0') return std::shared_ptr<BrokerService>();
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  text << f.rdbuf();
  // Tests the file stream, not `text`: an empty file sets the fail bit on `text` alone and gives a
  // script with no steps.
  if (!f) return errors::Error(std::string("cannot read ") + path);
  auto steps = ParseBrokerScript(text.str());
  if (!steps.ok()) return steps.error();
  return std::shared_ptr<BrokerService>(std::make_shared<ScriptedBroker>(steps.value()));
}

}  // namespace ovpolicy::plugrine::testplugin
