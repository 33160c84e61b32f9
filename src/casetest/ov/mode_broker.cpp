// Mode broker: a scripted plugin on the far end of a broker stream (and, with `mux`, a scripted
// muxer) against the host's broker; the trace lists what crossed the stream, what the muxer was
// asked, the plain log lines and each step's result, in order.
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/script.h"
#include "plugrine/brokertest/eventually.h"
#include "plugrine/brokertest/fake_muxer.h"
#include "plugrine/brokertest/fake_plugin.h"
#include "plugrine/grpc_broker.h"
#include "plugrine/timer_service.h"
#include "sync/mutex.h"

namespace ovpolicy::casetest {
namespace {

using plugrine::brokertest::ConnInfoText;
using plugrine::brokertest::Eventually;

// The trace, filled from the broker's, the plugin's and the mode's threads.
class Trace final : public plugrine::GRPCBrokerObserver {
 public:
  void Add(std::string line) {
    sync::MutexLock lock(mu_);
    lines_.push_back(std::move(line));
  }
  void OnFiled(const ::plugin::ConnInfo& m, bool filed) override {
    Add(std::string(filed ? "filed " : "dropped ") + ConnInfoText(m));
    sync::MutexLock lock(mu_);
    ++arrived_;
  }
  void OnSent(const ::plugin::ConnInfo&) override {
    sync::MutexLock lock(mu_);
    ++sent_;
  }
  void OnDialTarget(std::uint32_t, const std::string& target) override {
    sync::MutexLock lock(mu_);
    target_ = target;
  }
  std::size_t Sent() {
    sync::MutexLock lock(mu_);
    return sent_;
  }
  std::size_t Arrived() {
    sync::MutexLock lock(mu_);
    return arrived_;
  }
  std::string Target() {
    sync::MutexLock lock(mu_);
    return target_;
  }
  std::vector<std::string> Lines() {
    sync::MutexLock lock(mu_);
    return lines_;
  }

 private:
  sync::Mutex mu_;
  std::vector<std::string> lines_ OV_GUARDED_BY(mu_);
  std::size_t sent_ OV_GUARDED_BY(mu_) = 0;
  std::size_t arrived_ OV_GUARDED_BY(mu_) = 0;
  std::string target_ OV_GUARDED_BY(mu_);
};

std::string Err(const errors::Error& e) { return "error " + QuoteBytes(e.Message()); }

// Reads `N "TEXT"` (the text with the escapes of quoted bytes: \" and \\).
bool IdAndText(const std::string& rest, std::uint32_t& id, std::string& text) {
  std::istringstream in(rest);
  if (!(in >> id)) return false;
  std::string tail;
  std::getline(in, tail);
  const std::size_t open = tail.find('"'), close = tail.rfind('"');
  if (open == std::string::npos || close == open) return false;
  text.clear();
  for (std::size_t i = open + 1; i < close; ++i) {
    if (tail[i] == '\\' && i + 1 < close) ++i;
    text += tail[i];
  }
  return true;
}

ModeResult RunBroker(const CaseFile& file) {
  ModeResult res;
  bool mux = false;
  double scale = 1.0;
  if (auto err = ParseArgs(file, {Flag("mux", mux), {"scale=", [&scale](std::string_view text) {
                                                       scale = std::atof(std::string(text).c_str());
                                                       return std::optional<std::string>();
                                                     }}})) {
    return ModeError(*err);
  }
  if (scale <= 0 || scale > 1) return ModeError("mode \"broker\": scale is above 0 and at most 1");
  ScopedEnv env;
  for (const std::string& line : SectionLines(file.Find("env"))) {
    const std::size_t eq = line.find('=');
    if (line.empty()) continue;
    if (eq == std::string::npos) return ModeError("section env: NAME=VALUE lines");
    env.Set(line.substr(0, eq), line.substr(eq + 1));
  }

  auto trace = std::make_shared<Trace>();
  plugrine::brokertest::FakePlugin plugin;
  plugin.OnReceive = [trace](const ::plugin::ConnInfo& m) {
    trace->Add("sent " + ConnInfoText(m));
  };
  std::shared_ptr<plugrine::brokertest::FakeMuxer> muxer;
  if (mux) {
    // What the host wrote has reached the plugin before the muxer's line, so the order of the
    // trace is that of cause and effect.
    muxer =
        std::make_shared<plugrine::brokertest::FakeMuxer>([trace, &plugin](const std::string& e) {
          Eventually([&] { return plugin.Received().size() >= trace->Sent(); });
          trace->Add(e);
        });
  }
  plugrine::GRPCBrokerOptions opts;
  opts.Timeout = std::chrono::milliseconds(static_cast<long>(5000 * scale));
  // Expiries follow a manual clock that only `advance` moves, so whether one has happened
  // depends on the script alone; the broker's waits keep the steady clock.
  auto timers = std::make_shared<plugrine::TimerService>(plugrine::TimerService::Time::Manual);
  opts.Timers = timers;
  opts.Observer = trace;
  opts.PlainLog = [trace](std::string_view line) { trace->Add("log " + std::string(line)); };
  plugrine::GRPCBroker broker(plugin.Channel(), std::nullopt, nullptr, muxer, opts);
  broker.Start();
  if (!plugin.WaitStream()) return ModeError("the broker never opened its stream");

  // Waits until everything sent either way has arrived and been filed. The observer does not
  // see what `send` writes through the adapter: those are counted here.
  std::size_t unobserved = 0;
  auto settle = [&] {
    Eventually([&] {
      return plugin.Received().size() == trace->Sent() + unobserved &&
             plugin.SentCount() == trace->Arrived();
    });
  };
  std::map<std::uint32_t, std::shared_ptr<plugrine::NetListener>> listeners;
  std::vector<Placeholder> placeholders;
  std::map<std::string, std::size_t> awaited;
  // Reads the step's number (a stream id or milliseconds).
  auto number = [](const ScriptLine& l, std::uint32_t& id) {
    return bool(std::istringstream(l.Rest) >> id);
  };
  auto unknown = [](const ScriptLine& l) { return "unknown step: " + l.Text; };
  using Result = std::optional<std::string>;
  const std::pair<const char*, ScriptStep> steps[] = {
      {"recv",
       [&](const ScriptLine& l) -> Result {
         auto m = plugrine::brokertest::ParseConnInfo(l.Rest);
         if (!m) return "recv takes a ConnInfo in text form: " + l.Rest;
         plugin.Send(*m);
         return std::nullopt;
       }},
      {"dial",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t id = 0;
         if (!number(l, id)) return unknown(l);
         // With a muxer the dial makes its one connection attempt, knock included, at once.
         auto ch = broker.Dial(id);
         if (mux) settle();
         const std::string ok = mux ? "ok" : "ok " + trace->Target();
         trace->Add("dial " + std::to_string(id) + " -> " + (ch.ok() ? ok : Err(ch.error())));
         return std::nullopt;
       }},
      {"accept",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t id = 0;
         if (!number(l, id)) return unknown(l);
         auto listener = broker.Accept(id);
         if (listener.ok()) {
           listeners[id] = listener.value();
           const std::string addr = listener.value()->Addr().Address;
           if (addr.rfind("127.0.0.1:", 0) == 0) placeholders.push_back({addr, "127.0.0.1:PORT"});
         }
         settle();
         trace->Add("accept " + std::to_string(id) + " -> " +
                    (listener.ok() ? "ok" : Err(listener.error())));
         return std::nullopt;
       }},
      {"close-listener",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t id = 0;
         if (!number(l, id)) return unknown(l);
         auto it = listeners.find(id);
         if (it == listeners.end()) return "no listener for " + std::to_string(id);
         auto err = it->second->Close();
         trace->Add("close-listener " + std::to_string(id) + " -> " + (err ? Err(*err) : "ok"));
         return std::nullopt;
       }},
      {"knock-ack",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t id = 0;
         std::string text;
         if (!IdAndText(l.Rest, id, text)) return "knock-ack N \"ERROR\"";
         plugin.AckKnocks(id, text);
         return std::nullopt;
       }},
      {"close",
       [&](const ScriptLine&) -> Result {
         broker.Close();
         trace->Add("close");
         return std::nullopt;
       }},
      {"send",
       [&](const ScriptLine&) -> Result {
         // Written through the adapter itself, so the observer does not count it: wait for it.
         const std::size_t before = plugin.Received().size();
         auto err = broker.Streamer().Send(::plugin::ConnInfo());
         if (!err && Eventually([&] { return plugin.Received().size() != before; })) ++unobserved;
         trace->Add(std::string("send -> ") + (err ? Err(*err) : "ok"));
         return std::nullopt;
       }},
      {"advance",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t ms = 0;
         if (!number(l, ms)) return unknown(l);
         timers->Advance(std::chrono::milliseconds(ms));
         return std::nullopt;
       }},
      {"await",
       [&](const ScriptLine& l) -> Result {
         // Effects that follow on the broker's own threads: the k-th await of a line waits until
         // the trace shows it k times.
         const std::size_t want = ++awaited[l.Rest];
         const bool seen = Eventually([&] {
           std::size_t n = 0;
           for (const std::string& t : trace->Lines())
             n += ApplyPlaceholders(t, placeholders) == l.Rest;
           return n >= want;
         });
         if (!seen) return "the trace never showed: " + l.Rest;
         return std::nullopt;
       }},
      {"wait",
       [&](const ScriptLine& l) -> Result {
         std::uint32_t ms = 0;
         if (!number(l, ms)) return unknown(l);
         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         return std::nullopt;
       }},
      {"next-id",
       [&](const ScriptLine&) -> Result {
         trace->Add("next-id -> " + std::to_string(broker.NextId()));
         return std::nullopt;
       }},
      {"pending",
       [&](const ScriptLine&) -> Result {
         auto [client, server] = broker.PendingCounts();
         trace->Add("pending client=" + std::to_string(client) +
                    " server=" + std::to_string(server));
         return std::nullopt;
       }},
  };
  // Every step ends when what it sent either way has settled.
  Vocabulary vocabulary;
  for (const auto& step : steps) {
    vocabulary.emplace(step.first, [&, fn = step.second](const ScriptLine& l) -> Result {
      Result err = fn(l);
      if (!err) settle();
      return err;
    });
  }
  ScriptOptions options;
  options.Otherwise = unknown;
  options.Where = [](const ScriptLine&) { return std::string("script: "); };
  const std::vector<std::string> errors =
      RunScript(file.Find("script")->Content, vocabulary, options);
  if (!errors.empty()) return ModeError(errors.front());
  broker.Wait();
  std::vector<std::string> out;
  for (std::string& l : trace->Lines()) out.push_back(ApplyPlaceholders(l, placeholders));
  res.Outputs.emplace_back("trace", std::move(out));
  return res;
}

const ModeTable kModes{
    {Mode{"broker",
          "the connection broker against a scripted plugin; args: [mux] [scale=F]",
          {"script"},
          {"env"},
          {"trace"},
          RunBroker}}};

}  // namespace
}  // namespace ovpolicy::casetest
