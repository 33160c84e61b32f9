// Mode mux: a script run against our multiplexer session, whose peer is the script itself
// writing and reading raw frame bytes; the expectation is the session's log lines.

#include <charconv>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "casetest/args.h"
#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/script.h"
#include "skeinet/session.h"
#include "skeinet/stream.h"
#include "skeinet/test_peer.h"
#include "sync/mutex.h"

namespace ovpolicy::casetest {
namespace {

using namespace std::chrono_literals;
using skeinet::Session;
using skeinet::Stream;

// The bound on anything the script waits for (a loaded machine is slow, a fault never ends).
constexpr auto kWait = skeinet::testing::kEventWait;

// Joins the words from index `from` before pairing digits, so the spacing of the script need not
// follow byte borders: "0 0ff" becomes the bytes 00 and ff. An odd number of digits or a character
// that is not a hex digit gives nullopt.
std::optional<std::vector<uint8_t>> Hex(const std::vector<std::string>& words, size_t from) {
  std::string digits;
  for (size_t i = from; i < words.size(); ++i) digits += words[i];
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
    // from_chars reports no error when it stops early: for "1g" it reads 1 and leaves p one
    // character on. The test of p is what rejects such a pair.
    if (ec != std::errc() || p != digits.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

std::string ToHex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// One run: the session, the peer's descriptor, the named streams and the pending results.
class Run {
 public:
  std::vector<std::string> failures;

  // The tasks in pending_ hold `this` and use session_, the streams and the mutex, so they have to
  // end before the members go. The session is closed first to let calls blocked in it return, then
  // the tasks are waited for, and only then is the session pointer dropped.
  ~Run() {
    if (session_) session_->Close();
    for (auto& p : pending_) {
      // A result that Finish took with get() leaves its future invalid, and waiting on that is
      // undefined. Those still valid here are tasks that timed out in Finish or were never
      // collected.
      if (p.result.valid()) p.result.wait();
    }
    session_.reset();
  }

  // Fills the configuration from the case's arguments and opens the session over one end of the
  // peer's connection. It returns false only for bad arguments. A client session that cannot be
  // made still counts as set up, so that the script can check the reason with "ended".
  bool Setup(const CaseFile& file, std::string& err) {
    config_ = std::make_shared<skeinet::Config>();
    config_->Logger = log_;
    bool server = false;
    // Makes a rule that reads a number of milliseconds into a configuration field. The rule keeps
    // a reference to the field, so it must not outlive config_; here ParseArgs uses it up within
    // the same statement.
    const auto ms = [](std::string key, skeinet::Config::Duration& to) {
      return ArgRule{std::move(key), [&to](std::string_view v) -> std::optional<std::string> {
                       const auto n = ParseNumber(v);
                       if (!n) return "want a number of milliseconds";
                       to = std::chrono::milliseconds(*n);
                       return std::nullopt;
                     }};
    };
    if (auto e = ParseArgs(
            file, {Flag("server", server), Set("keepalive=off", config_->EnableKeepAlive, false),
                   Number("backlog=", config_->AcceptBacklog),
                   Number("window=", config_->MaxStreamWindowSize, 0, UINT32_MAX),
                   ms("keepalive=", config_->KeepAliveInterval),
                   ms("opentimeout=", config_->StreamOpenTimeout),
                   ms("closetimeout=", config_->StreamCloseTimeout),
                   ms("writetimeout=", config_->ConnectionWriteTimeout)})) {
      err = *e;
      return false;
    }
    auto conn = peer_.TakeConn();
    if (server) {
      session_ = Session::NewSession(config_, std::move(conn), false);
    } else {
      // On failure session_ stays null and the message is kept in clientErr_, which "ended"
      // compares and the other steps quote in their "no session" error.
      auto r = Session::Client(std::move(conn), config_);
      if (r.ok())
        session_ = r.value();
      else
        clientErr_ = std::string(r.error().Message());
    }
    return true;
  }

  // The script's vocabulary: each step gets the words of its line (its own word first) and
  // the place that the failures of its asynchronous part name.
  using Words = std::vector<std::string>;
  using Fn = std::function<std::optional<std::string>(const Words& w, const std::string& at)>;
  // Builds the table from step word to action. An action returns an error text at once for a
  // malformed line or a failed direct check. Steps that call into the session's streams, ping or
  // goaway only start a task through Async and return; Finish compares their outcome later. Since
  // w[0] is the step's own word, a size of 2 means one argument.
  Vocabulary Steps() {
    const std::pair<const char*, Fn>
        steps[] =
            {
                {"ended",
                 [this](const Words& w, const std::string&) -> std::optional<std::string> {
                   auto want = w.size() == 2 ? Unquote(w[1]) : std::nullopt;
                   if (!want) return "expected ended \"TEXT\"";
                   std::string got = clientErr_;
                   // With a session, the step waits up to kWait for it to end, and reads the
                   // shutdown error only after Close. Without one, the text compared is the
                   // failure of making the client.
                   if (session_) {
                     if (!session_->CloseChan().Wait(skeinet::Clock::now() + kWait))
                       return "not ended";
                     session_->Close();
                     got = std::string(session_->ShutdownErr().Message());
                   }
                   if (got != *want) return "ended with \"" + got + "\"";
                   return std::nullopt;
                 }},
                {"send",
                 [this](const Words& w, const std::string&) -> std::optional<std::string> {
                   if (w.size() < 2) return "unknown step";
                   auto bytes = Hex(w, 1);
                   if (!bytes) return "bad hex";
                   peer_.Send(*bytes);
                   return std::nullopt;
                 }},
                {"send-data",
                 [this](const Words& w, const std::string&) -> std::optional<std::string> {
                   if (w.size() != 3) return "unknown step";
                   auto id = ParseNumber(w[1]), n = ParseNumber(w[2]);
                   if (!id || !n) return "bad numbers";
                   skeinet::Header h;
                   h.Encode(skeinet::typeData, 0, static_cast<uint32_t>(*id),
                            static_cast<uint32_t>(*n));
                   std::vector<uint8_t> b(h.Bytes().begin(), h.Bytes().end());
                   // "send-data 1 5" sends a data header for stream 1 with length 5, followed by
                   // "aaaaa". The flags are zero; a frame that needs flags has to be written with
                   // "send".
                   b.resize(b.size() + *n, 'a');
                   peer_.Send(b);
                   return std::nullopt;
                 }},
                {"expect",
                 [this](const Words& w, const std::string&) -> std::optional<std::string> {
                   if (w.size() < 2) return "unknown step";
                   auto want = Hex(w, 1);
                   if (!want) return "bad hex";
                   // Reads exactly as many bytes as the line names, so later bytes stay for the
                   // next step. A short read also fails the comparison, and the message shows what
                   // did arrive.
                   auto got = ReadPeer(want->size());
                   if (got != *want) return "got " + ToHex(got);
                   return std::nullopt;
                 }},
                {"expect-data",
                 [this](const Words& w, const std::string&) -> std::optional<std::string> {
                   if (w.size() != 3) return "unknown step";
                   auto id = ParseNumber(w[1]), n = ParseNumber(w[2]);
                   if (!id || !n) return "bad numbers";
                   auto hb = ReadPeer(skeinet::headerSize);
                   // The span below has a fixed extent of 12 and must not be made over a shorter
                   // buffer, so a short read leaves here first.
                   if (hb.size() != skeinet::headerSize) return "got " + ToHex(hb);
                   auto h = skeinet::Header::FromBytes(std::span<const uint8_t, 12>(hb.data(), 12));
                   // Type, stream and length are compared, the flags are not. Of the payload only
                   // the size is checked; a test of its content needs "expect".
                   if (h.MsgType() != skeinet::typeData || h.StreamID() != *id ||
                       h.Length() != *n) {
                     return "got header " + h.String();
                   }
                   if (ReadPeer(*n).size() != *n) return "payload too short";
                   return std::nullopt;
                 }},
                {"open",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   // "open NAME" expects success and binds the stream to the name for later steps.
                   if (w.size() == 2) {
                     Async(
                         at,
                         [this, name = w[1]] {
                           auto r = session_->OpenStream();
                           if (!r.ok()) return "error \"" + std::string(r.error().Message()) + "\"";
                           Bind(name, r.value());
                           return std::string("ok");
                         },
                         "ok");
                   } else if (w.size() == 4 && w[1] == "->" && w[2] == "error") {
                     // "open -> error TEXT" expects a failure. Should the open succeed, the task
                     // yields "ok", which differs from "error TEXT" and is reported; the stream is
                     // then not bound to a name.
                     Async(
                         at,
                         [this] {
                           auto r = session_->OpenStream();
                           return r.ok() ? std::string("ok")
                                         : "error " + std::string(r.error().Message());
                         },
                         "error " + Unquote(w[3]).value_or("?"));
                   } else {
                     return "bad open";
                   }
                   return std::nullopt;
                 }},
                {"accept",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() != 3 || w[1] != "->") return "unknown step";
                   // Accepting may block until the peer opens a stream. As a task it lets the
                   // script go on to the "send" line that delivers the opening frame.
                   Async(
                       at,
                       [this, name = w[2]] {
                         auto r = session_->AcceptStream();
                         if (!r.ok()) return "error " + std::string(r.error().Message());
                         Bind(name, r.value());
                         return std::string("ok");
                       },
                       "ok");
                   return std::nullopt;
                 }},
                {"write",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() != 3) return "unknown step";
                   std::vector<uint8_t> data;
                   // A quoted word is written as its text, a bare number as that many letters:
                   // "write s 3" writes "aaa". The task captures its own copy of the data, as this
                   // local is gone when the step returns.
                   if (auto q = Unquote(w[2]))
                     data.assign(q->begin(), q->end());
                   else if (auto n = ParseNumber(w[2]))
                     data.assign(*n, 'a');
                   else
                     return "bad write";
                   // No outcome is expected, so a failed write or a missing stream is not reported
                   // here; the script sees the effect through "expect" or the session's log.
                   Async(
                       at,
                       [this, name = w[1], data] {
                         auto s = Find(name);
                         if (!s) return std::string("no stream");
                         auto r = s->Write(data);
                         return r.Err ? "error " + std::string(r.Err.Message()) : std::string("ok");
                       },
                       std::nullopt);
                   return std::nullopt;
                 }},
                {"read",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() < 4) return "unknown step";
                   size_t n = 65536;
                   // The size is optional and moves the arrow: in "read s -> eof" it is word 2, in
                   // "read s 5 -> eof" word 3. The two size checks make sure that a word follows
                   // the arrow.
                   size_t arrow = 2;
                   if (w.size() >= 5 && ParseNumber(w[2])) {
                     n = *ParseNumber(w[2]);
                     arrow = 3;
                   }
                   if (w[arrow] != "->") return "bad read";
                   std::string want;
                   // The expectation is put in the same form as the task's result: eof bare, an
                   // error after "error ", and data in quotes, so data reading "eof" cannot be
                   // taken for the end of the stream.
                   if (w[arrow + 1] == "eof")
                     want = "eof";
                   else if (w[arrow + 1] == "error" && w.size() > arrow + 2)
                     want = "error " + Unquote(w[arrow + 2]).value_or("?");
                   else
                     want = "\"" + Unquote(w[arrow + 1]).value_or("?") + "\"";
                   Async(
                       at,
                       [this, name = w[1], n] {
                         auto s = Find(name);
                         if (!s) return std::string("no stream");
                         std::vector<uint8_t> buf(n);
                         auto r = s->Read(buf);
                         // The task makes a single Read call, so the expected text has to match
                         // what that one call returns, not all that was sent.
                         if (r.Err == skeinet::ErrEOF && r.N == 0) return std::string("eof");
                         if (r.Err) return "error " + std::string(r.Err.Message());
                         return "\"" +
                                std::string(buf.begin(),
                                            buf.begin() + static_cast<ptrdiff_t>(r.N)) +
                                "\"";
                       },
                       want);
                   return std::nullopt;
                 }},
                {"close",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() != 2) return "unknown step";
                   // Find inside the task waits for the name, so "close" may follow "open"
                   // directly even when the open has not finished. The outcome is not compared.
                   Async(
                       at,
                       [this, name = w[1]] {
                         auto s = Find(name);
                         if (!s) return std::string("no stream");
                         s->Close();
                         return std::string("ok");
                       },
                       std::nullopt);
                   return std::nullopt;
                 }},
                {"ping",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() < 3 || w[1] != "->") return "unknown step";
                   // `ping -> error "x"` expects "error x"; with the text left out or unquotable
                   // the expectation becomes "error ?".
                   const std::string want =
                       w[2] == "ok" ? "ok"
                                    : "error " + (w.size() > 3 ? Unquote(w[3]).value_or("?") : "?");
                   // Run as a task so that the script can go on to read the ping frame and send
                   // the answer.
                   Async(
                       at,
                       [this] {
                         auto r = session_->Ping();
                         return r.ok() ? std::string("ok")
                                       : "error " + std::string(r.error().Message());
                       },
                       want);
                   return std::nullopt;
                 }},
                {"goaway",
                 [this](const Words& w, const std::string& at) -> std::optional<std::string> {
                   if (w.size() != 1) return "unknown step";
                   Async(
                       at,
                       [this] {
                         auto err = session_->GoAway();
                         return err ? "error " + std::string(err.Message()) : std::string("ok");
                       },
                       std::nullopt);
                   return std::nullopt;
                 }},
                {"wait",
                 [](const Words& w,
                    const std::string&) -> std::
                                            optional<std::string> {
                                              if (w.size() != 2 || !ParseNumber(w[1]))
                                                return "unknown step";
                                              // This sleeps on the script's own thread, while the
                                              // tasks already started go on running.
                                              std::this_thread::sleep_for(
                                                  std::chrono::milliseconds(*ParseNumber(w[1])));
                                              return std::nullopt;
                                            }},
            };
    Vocabulary out;
    // The wrapper copies the action, because the array is local to this method. The actions hold
    // `this`, so the returned vocabulary must not be used after the Run is gone.
    for (const auto& [op, step] : steps) {
      // Every step but "ended" needs the session.
      out.emplace(op,
                  [this, fn = step, ended = std::string_view(op) == "ended"](
                      const ScriptLine& l) -> std::optional<std::string> {
                    // "ended" is let through because a client that was never made is one of the
                    // endings it checks.
                    if (!ended && !session_) return "no session: " + clientErr_;
                    return fn(ScriptWords(l.Text), At(l));
                  });
    }
    return out;
  }

  // Used both by RunScript and by the asynchronous steps, so that failures found at once and those
  // found in Finish name their line in the same form.
  static std::string At(const ScriptLine& l) {
    return "script line " + std::to_string(l.Number) + " (" + l.Text + "): ";
  }

  // Collects the tasks in the order they were started, waiting up to kWait for each. Call it after
  // the script has run: it appends to failures and takes the results, which can be done only once.
  void Finish() {
    for (auto& p : pending_) {
      if (p.result.wait_for(kWait) != std::future_status::ready) {
        // A task that is late fails the case only if an outcome was expected. Its future is left
        // valid, so the destructor waits for it after closing the session.
        if (p.want) failures.push_back(p.at + "did not end");
        continue;
      }
      std::string got = p.result.get();
      if (p.want && got != *p.want) failures.push_back(p.at + "got " + got);
    }
  }

  std::vector<std::string> Log() { return log_->Lines(); }

 private:
  // A started task: where it came from, the outcome it should have, and its future. An empty want
  // means that the outcome is not compared.
  struct Pending {
    std::string at;
    std::optional<std::string> want;
    std::future<std::string> result;
  };

  // launch::async is needed: under the default policy the task might be deferred, and would then
  // not start until somebody waited for its result.
  template <class F>
  void Async(const std::string& at, F fn, std::optional<std::string> want) {
    pending_.push_back({at, std::move(want), std::async(std::launch::async, std::move(fn))});
  }

  // Called from the tasks of "open" and "accept". Binding a name again replaces the earlier
  // stream.
  void Bind(const std::string& name, std::shared_ptr<Stream> s) {
    {
      sync::MutexLock lock(mu_);
      streams_[name] = std::move(s);
    }
    cv_.notify_all();
  }
  // Gives the stream bound to the name, waiting up to kWait for a task that has yet to bind it,
  // since tasks run in no fixed order. Returns null when the name is still unbound at the
  // deadline.
  std::shared_ptr<Stream> Find(const std::string& name) {
    sync::MutexLock lock(mu_);
    const auto until = std::chrono::steady_clock::now() + kWait;
    // The name is looked up again after every wake-up, as a notification may be for another name
    // or be spurious.
    while (streams_.count(name) == 0 && lock.WaitUntil(cv_, until)) {}
    auto it = streams_.find(name);
    return it == streams_.end() ? nullptr : it->second;
  }

  std::vector<uint8_t> ReadPeer(size_t n) { return peer_.Read(n, kWait); }

  // Shared with the configuration, so that what the session logs through it can be read back as
  // the case's output.
  std::shared_ptr<skeinet::testing::CaptureLogger> log_ =
      std::make_shared<skeinet::testing::CaptureLogger>();
  std::shared_ptr<skeinet::Config> config_;
  std::shared_ptr<Session> session_;
  std::string clientErr_;
  skeinet::testing::RawPeer peer_;
  // Guards streams_, which tasks on several threads fill and search; cv_ signals a new entry.
  sync::Mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Stream>> streams_ OV_GUARDED_BY(mu_);
  std::vector<Pending> pending_;
};

ModeResult RunMux(const CaseFile& file) {
  ModeResult result;
  Run run;
  std::string err;
  if (!run.Setup(file, err)) return ModeError(err);
  ScriptOptions options;
  // The script goes on after a failed step, so one run reports more than the first failure.
  options.KeepGoing = true;
  options.Where = &Run::At;
  // This assignment has to come before Finish, which appends to the same vector; in the other
  // order it would wipe out the failures of the tasks.
  run.failures = RunScript(file.Find("script")->Content, run.Steps(), options);
  run.Finish();
  if (!run.failures.empty()) {
    std::string all;
    for (const auto& f : run.failures) all += (all.empty() ? "" : "\n") + f;
    return ModeError(all);
  }
  // The lines are copied before the Run is destroyed, so what the destructor's Close logs is not
  // part of the output.
  result.Outputs.push_back({"log", run.Log()});
  return result;
}

const ModeTable kModes{
    {Mode{"mux",
          "a script against a multiplexer session over raw frames; the session's log lines",
          {"script"},
          {},
          {"log"},
          RunMux}}};

}  // namespace
}  // namespace ovpolicy::casetest
