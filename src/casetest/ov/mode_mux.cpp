// Mode mux: a script run against our multiplexer session, whose peer is the script itself
// writing and reading raw frame bytes; the expectation is the session's log lines.

#include <charconv>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "skeinet/session.h"
#include "skeinet/stream.h"
#include "skeinet/test_peer.h"

namespace ovpolicy::casetest {
namespace {

using namespace std::chrono_literals;
using skeinet::Session;
using skeinet::Stream;

// The bound on anything the script waits for (a loaded machine is slow, a fault never ends).
constexpr auto kWait = skeinet::testing::kEventWait;

std::optional<uint64_t> Number(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    if (line[i] == '"') {
      j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, line.size());
    } else {
      while (j < line.size() && line[j] != ' ') ++j;
    }
    out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<std::string> Quoted(const std::string& w) {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') return std::nullopt;
  UnescapeResult u = Unescape(std::string_view(w).substr(1, w.size() - 2));
  if (u.error) return std::nullopt;
  return u.bytes;
}

std::optional<std::vector<uint8_t>> Hex(const std::vector<std::string>& words, size_t from) {
  std::string digits;
  for (size_t i = from; i < words.size(); ++i) digits += words[i];
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, v, 16);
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

  ~Run() {
    if (session_) session_->Close();
    for (auto& p : pending_) {
      if (p.result.valid()) p.result.wait();
    }
    session_.reset();
  }

  bool Setup(const std::vector<std::string>& args, std::string& err) {
    config_ = std::make_shared<skeinet::Config>();
    config_->Logger = log_;
    bool server = false;
    for (const std::string& a : args) {
      const size_t eq = a.find('=');
      const std::string key = a.substr(0, eq);
      const std::string val = eq == std::string::npos ? "" : a.substr(eq + 1);
      auto n = Number(val);
      if (a == "server") {
        server = true;
      } else if (key == "keepalive" && val == "off") {
        config_->EnableKeepAlive = false;
      } else if (!n) {
        err = "bad argument " + a;
        return false;
      } else if (key == "backlog") {
        config_->AcceptBacklog = static_cast<int>(*n);
      } else if (key == "window") {
        config_->MaxStreamWindowSize = static_cast<uint32_t>(*n);
      } else if (key == "keepalive") {
        config_->KeepAliveInterval = std::chrono::milliseconds(*n);
      } else if (key == "opentimeout") {
        config_->StreamOpenTimeout = std::chrono::milliseconds(*n);
      } else if (key == "closetimeout") {
        config_->StreamCloseTimeout = std::chrono::milliseconds(*n);
      } else if (key == "writetimeout") {
        config_->ConnectionWriteTimeout = std::chrono::milliseconds(*n);
      } else {
        err = "bad argument " + a;
        return false;
      }
    }
    auto conn = peer_.TakeConn();
    if (server) {
      session_ = Session::newSession(config_, std::move(conn), false);
    } else {
      auto r = Session::Client(std::move(conn), config_);
      if (r.ok()) session_ = r.value();
      else clientErr_ = std::string(r.error().Message());
    }
    return true;
  }

  void Step(size_t lineNo, const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return;
    const std::string at = "script line " + std::to_string(lineNo) + " (" + line + "): ";
    auto fail = [&](const std::string& why) { failures.push_back(at + why); };
    const std::string& op = w[0];
    if (op == "ended") {
      auto want = w.size() == 2 ? Quoted(w[1]) : std::nullopt;
      if (!want) return fail("expected ended \"TEXT\"");
      std::string got = clientErr_;
      if (session_) {
        if (!session_->CloseChan().Wait(skeinet::Clock::now() + kWait)) return fail("not ended");
        session_->Close();
        got = std::string(session_->ShutdownErr().Message());
      }
      if (got != *want) fail("ended with \"" + got + "\"");
      return;
    }
    if (!session_) return fail("no session: " + clientErr_);
    if (op == "send" && w.size() >= 2) {
      auto bytes = Hex(w, 1);
      if (!bytes) return fail("bad hex");
      SendPeer(*bytes);
    } else if (op == "send-data" && w.size() == 3) {
      auto id = Number(w[1]), n = Number(w[2]);
      if (!id || !n) return fail("bad numbers");
      skeinet::Header h;
      h.Encode(skeinet::typeData, 0, static_cast<uint32_t>(*id), static_cast<uint32_t>(*n));
      std::vector<uint8_t> b(h.Bytes().begin(), h.Bytes().end());
      b.resize(b.size() + *n, 'a');
      SendPeer(b);
    } else if (op == "expect" && w.size() >= 2) {
      auto want = Hex(w, 1);
      if (!want) return fail("bad hex");
      auto got = ReadPeer(want->size());
      if (got != *want) fail("got " + ToHex(got));
    } else if (op == "expect-data" && w.size() == 3) {
      auto id = Number(w[1]), n = Number(w[2]);
      if (!id || !n) return fail("bad numbers");
      auto hb = ReadPeer(skeinet::headerSize);
      if (hb.size() != skeinet::headerSize) return fail("got " + ToHex(hb));
      auto h = skeinet::Header::FromBytes(std::span<const uint8_t, 12>(hb.data(), 12));
      if (h.MsgType() != skeinet::typeData || h.StreamID() != *id || h.Length() != *n) {
        return fail("got header " + h.String());
      }
      if (ReadPeer(*n).size() != *n) fail("payload too short");
    } else if (op == "open") {
      if (w.size() == 2) {
        Async(at, [this, name = w[1]] {
          auto r = session_->OpenStream();
          if (!r.ok()) return "error \"" + std::string(r.error().Message()) + "\"";
          Bind(name, r.value());
          return std::string("ok");
        }, "ok");
      } else if (w.size() == 4 && w[1] == "->" && w[2] == "error") {
        Async(at, [this] {
          auto r = session_->OpenStream();
          return r.ok() ? std::string("ok") : "error " + std::string(r.error().Message());
        }, "error " + Quoted(w[3]).value_or("?"));
      } else {
        fail("bad open");
      }
    } else if (op == "accept" && w.size() == 3 && w[1] == "->") {
      Async(at, [this, name = w[2]] {
        auto r = session_->AcceptStream();
        if (!r.ok()) return "error " + std::string(r.error().Message());
        Bind(name, r.value());
        return std::string("ok");
      }, "ok");
    } else if (op == "write" && w.size() == 3) {
      std::vector<uint8_t> data;
      if (auto q = Quoted(w[2])) data.assign(q->begin(), q->end());
      else if (auto n = Number(w[2])) data.assign(*n, 'a');
      else return fail("bad write");
      Async(at, [this, name = w[1], data] {
        auto s = Find(name);
        if (!s) return std::string("no stream");
        auto r = s->Write(data);
        return r.err ? "error " + std::string(r.err.Message()) : std::string("ok");
      }, std::nullopt);
    } else if (op == "read" && w.size() >= 4) {
      size_t n = 65536;
      size_t arrow = 2;
      if (w.size() >= 5 && Number(w[2])) {
        n = *Number(w[2]);
        arrow = 3;
      }
      if (w[arrow] != "->") return fail("bad read");
      std::string want;
      if (w[arrow + 1] == "eof") want = "eof";
      else if (w[arrow + 1] == "error" && w.size() > arrow + 2) want = "error " + Quoted(w[arrow + 2]).value_or("?");
      else want = "\"" + Quoted(w[arrow + 1]).value_or("?") + "\"";
      Async(at, [this, name = w[1], n] {
        auto s = Find(name);
        if (!s) return std::string("no stream");
        std::vector<uint8_t> buf(n);
        auto r = s->Read(buf);
        if (r.err == skeinet::ErrEOF && r.n == 0) return std::string("eof");
        if (r.err) return "error " + std::string(r.err.Message());
        return "\"" + std::string(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n)) + "\"";
      }, want);
    } else if (op == "close" && w.size() == 2) {
      Async(at, [this, name = w[1]] {
        auto s = Find(name);
        if (!s) return std::string("no stream");
        s->Close();
        return std::string("ok");
      }, std::nullopt);
    } else if (op == "ping" && w.size() >= 3 && w[1] == "->") {
      const std::string want = w[2] == "ok" ? "ok" : "error " + (w.size() > 3 ? Quoted(w[3]).value_or("?") : "?");
      Async(at, [this] {
        auto r = session_->Ping();
        return r.ok() ? std::string("ok") : "error " + std::string(r.error().Message());
      }, want);
    } else if (op == "goaway" && w.size() == 1) {
      Async(at, [this] {
        auto err = session_->GoAway();
        return err ? "error " + std::string(err.Message()) : std::string("ok");
      }, std::nullopt);
    } else if (op == "wait" && w.size() == 2 && Number(w[1])) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*Number(w[1])));
    } else {
      fail("unknown step");
    }
  }

  void Finish() {
    for (auto& p : pending_) {
      if (p.result.wait_for(kWait) != std::future_status::ready) {
        if (p.want) failures.push_back(p.at + "did not end");
        continue;
      }
      std::string got = p.result.get();
      if (p.want && got != *p.want) failures.push_back(p.at + "got " + got);
    }
  }

  std::vector<std::string> Log() { return log_->Lines(); }

 private:
  struct Pending {
    std::string at;
    std::optional<std::string> want;
    std::future<std::string> result;
  };

  template <class F>
  void Async(const std::string& at, F fn, std::optional<std::string> want) {
    pending_.push_back({at, std::move(want), std::async(std::launch::async, std::move(fn))});
  }

  void Bind(const std::string& name, std::shared_ptr<Stream> s) {
    {
      std::lock_guard lock(mu_);
      streams_[name] = std::move(s);
    }
    cv_.notify_all();
  }
  std::shared_ptr<Stream> Find(const std::string& name) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return streams_.count(name) != 0; });
    auto it = streams_.find(name);
    return it == streams_.end() ? nullptr : it->second;
  }

  void SendPeer(const std::vector<uint8_t>& b) { peer_.Send(b); }
  std::vector<uint8_t> ReadPeer(size_t n) { return peer_.Read(n, kWait); }

  std::shared_ptr<skeinet::testing::CaptureLogger> log_ =
      std::make_shared<skeinet::testing::CaptureLogger>();
  std::shared_ptr<skeinet::Config> config_;
  std::shared_ptr<Session> session_;
  std::string clientErr_;
  skeinet::testing::RawPeer peer_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<Stream>> streams_;
  std::vector<Pending> pending_;
};

ModeResult RunMux(const CaseFile& file) {
  ModeResult result;
  Run run;
  std::string err;
  if (!run.Setup(file.args, err)) {
    result.error = err;
    return result;
  }
  const std::string_view script = file.Find("script")->content;
  size_t lineNo = 0;
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    ++lineNo;
    run.Step(lineNo, std::string(script.substr(start, end - start)));
    start = end + 1;
  }
  run.Finish();
  if (!run.failures.empty()) {
    std::string all;
    for (const auto& f : run.failures) all += (all.empty() ? "" : "\n") + f;
    result.error = all;
    return result;
  }
  result.outputs.push_back({"log", run.Log()});
  return result;
}

const ModeRegistrar kRegistrar{Mode{
    "mux",
    "a script against a multiplexer session over raw frames; the session's log lines",
    {"script"},
    {},
    {"log"},
    RunMux,
}};

}  // namespace
}  // namespace ovpolicy::casetest
