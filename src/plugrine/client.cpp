/*
 * Launches a plugin process, or attaches to a running one, and turns the first line of its
 * standard output into an address, a wire protocol and a version. StartLocked checks the settings,
 * builds the child's environment, starts the runner and its threads, then waits for that line and
 * passes it to ReadHandshakeLine. The stdout reader and Start meet in ProcessState; once Start is
 * over, a drain thread takes further lines so that the reader can't get stuck. The outcome is kept
 * in Client under l_, and a start that fails leaves no address behind, so a later Start tries
 * again.
 */
#include "plugrine/client.h"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "digest/sha256.h"
#include "platform/regular_file.h"
#include "plugrine/cert.h"
#include "plugrine/client_socket_dir.h"
#include "plugrine/decimal.h"
#include "plugrine/internal/cmdrunner/attached_runner.h"
#include "plugrine/relay.h"
#include "strings/split.h"
#include "strings/trim.h"
#include "sync/mutex.h"
#include "unicode/quote.h"

extern char** environ;

namespace ovpolicy::plugrine {

using unicode::Quote;

namespace internal {

// What the process's threads share with Start and with each other: the line queue (one line
// handed over at a time), the done signal and the counters of running threads.
struct ProcessState {
  ProcessState(int pipeReaders, int threads) : pipes(pipeReaders), tasks(threads) {}

  sync::Mutex mu;
  std::condition_variable cv;
  std::optional<std::string> line OV_GUARDED_BY(mu);  // offered by the reader, not yet taken
  bool closed OV_GUARDED_BY(mu) = false;              // the reader has stopped
  bool done OV_GUARDED_BY(mu) = false;                // the process has ended
  int pipes OV_GUARDED_BY(mu);                        // pipe readers running
  int tasks OV_GUARDED_BY(mu);                        // threads running

  // Offers `l` and waits until it has been taken.
  void Put(std::string l) {
    // The first wait keeps an untaken line from being overwritten, the second holds the caller
    // back until a consumer resets the slot. With no consumer this blocks for good, which is why a
    // drain must follow Start.
    sync::MutexLock lock(mu);
    while (line) lock.Wait(cv);
    line = std::move(l);
    cv.notify_all();
    while (line) lock.Wait(cv);
  }
  void Close() {
    sync::MutexLock lock(mu);
    closed = true;
    cv.notify_all();
  }
  // Both counters drop under one lock. A thread that reads a pipe passes true; pipes reaching 0
  // releases the waiter thread, tasks reaching 0 releases WaitTasks.
  void Lower(bool pipe) {
    sync::MutexLock lock(mu);
    if (pipe) --pipes;
    --tasks;
    cv.notify_all();
  }
};

}  // namespace internal

namespace {

using internal::ProcessState;

// Guards the list returned by Managed(). The list holds weak pointers, so being listed does not
// keep a client alive, and an entry may have expired by the time it is read.
sync::Mutex managedMu;
std::vector<std::weak_ptr<Client>>& Managed() {
  static std::vector<std::weak_ptr<Client>> clients;
  return clients;
}

class SHA256 final : public Hash {
 public:
  void Write(std::string_view bytes) override { sha_.Update(bytes); }
  std::string Sum() override {
    const digest::Sha256::Digest d = sha_.Final();
    // The digest is returned as 32 raw bytes, not as hex text.
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
  }

 private:
  digest::Sha256 sha_;
};

// Formats items for error messages, separated by spaces: {1, 3} gives "[1 3]" and an empty list
// gives "[]".
template <class T>
std::string ListText(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    if constexpr (std::is_same_v<T, std::string>) {
      out += items[i];
    } else {
      out += std::to_string(items[i]);
    }
  }
  return out + "]";
}

// Reads the standard output line by line onto the queue; after an over-long line it keeps
// reading and discarding, so the plugin never blocks on a full pipe.
void ReadStdout(runner::Reader& out, ProcessState& st, const vyrlog::LoggerPtr& logger) {
  std::string pending;
  char buf[16384];
  bool discarding = false;
  bool eof = false;
  while (!eof) {
    auto got = out.Read(buf, sizeof buf);
    // A read error ends the reading at once. Setting discarding here keeps the Close at the end
    // from being repeated.
    if (!got.ok()) {
      if (!discarding) {
        logger->Error("error encountered while scanning stdout", {"error", got.error()});
        st.Close();
        discarding = true;
      }
      break;
    }
    if (got.value() == 0) {
      eof = true;
      // A last line without a line end still counts and is handed over before the queue is closed.
      if (!discarding && !pending.empty()) {
        if (pending.back() == '\r') pending.pop_back();
        st.Put(std::move(pending));
      }
      break;
    }
    // After an over-long line the queue is already closed, so later chunks are read only to empty
    // the pipe.
    if (discarding) continue;
    std::string_view chunk(buf, got.value());
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      const std::size_t take = nl == std::string_view::npos ? chunk.size() : nl;
      // The limit counts the line end. 65535 bytes plus '\n' make 65536 and pass; 65536 bytes with
      // no '\n' yet are refused at once, since the line end could only make them longer. The check
      // comes before the append, so pending stays below the limit.
      if (pending.size() + take + (nl == std::string_view::npos ? 0 : 1) > kMaxStdoutLine ||
          (nl == std::string_view::npos && pending.size() + take >= kMaxStdoutLine)) {
        logger->Error("error encountered while scanning stdout",
                      {"error", errors::Error("line too long")});
        st.Close();
        discarding = true;
        pending.clear();
        break;
      }
      pending.append(chunk.substr(0, take));
      if (nl == std::string_view::npos) break;
      chunk.remove_prefix(nl + 1);
      // One '\r' is dropped here rather than in the chunk, because it may have arrived at the end
      // of the previous read.
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      st.Put(std::move(pending));
      // A moved-from string has an unspecified value, so it is emptied before the next line is
      // collected.
      pending.clear();
    }
  }
  if (!discarding) st.Close();
}

}  // namespace

std::optional<errors::Error> ResolveTCP(const std::string& addr) {
  // The last colon separates the port, which lets a bracketed IPv6 host keep its own colons:
  // "[::1]:80" gives "::1" and "80", while "::1:80" leaves the host "::1" without brackets and is
  // refused.
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string::npos) {
    return errors::Error("address " + addr + ": missing port in address");
  }
  std::string host = addr.substr(0, colon);
  const std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return errors::Error("address " + addr + ": too many colons in address");
  }
  // The length test runs before stoi, so a long run of digits can't overflow it; "99999" passes
  // the length test and fails the range test. A port that is not all digits is left to getaddrinfo
  // as a service name.
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
      (port.size() > 5 || std::stoi(port) > 65535)) {
    return errors::Error("address " + addr + ": invalid port");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    return errors::Error("lookup " + addr + ": " + gai_strerror(rc));
  }
  // Only the fact that the name resolves matters; the addresses found are dropped and the caller
  // keeps the text as written.
  freeaddrinfo(res);
  return std::nullopt;
}

std::shared_ptr<Hash> NewSHA256() { return std::make_shared<SHA256>(); }

// Feeds the file to Hash in blocks and compares the digest with Checksum byte for byte. Hash must
// be fresh, since bytes written to it earlier count towards the digest. With NewSHA256, Checksum
// has to be the 32 raw bytes: 64 hex characters fail the length test and give false, not an error.
errors::Result<bool> SecureConfig::Check(const std::string& path) const {
  if (Checksum.empty()) return errors::Error("no checksum provided");
  if (!Hash) return errors::Error("no hash implementation provided");
  const platform::RegularFile file(path);
  if (!file.ok()) return file.Failure().ToError(path);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.Fd(), buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Error("read " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    Hash->Write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  const std::string sum = Hash->Sum();
  if (sum.size() != Checksum.size()) return false;
  // Differences are gathered with OR, so the loop visits each byte even after a mismatch; diff
  // stays 0 only if all bytes agree.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < sum.size(); ++i)
    diff |= static_cast<unsigned char>(sum[i] ^ Checksum[i]);
  return diff == 0;
}

errors::Result<std::pair<int, PluginSet>> CheckProtoVersion(
    const std::map<int, PluginSet>& versioned, std::string_view text) {
  auto v = ParseDecimal(text);
  if (!v.ok()) {
    return errors::Error("Error parsing protocol version " + Quote(text) + ": " +
                         v.error().Message());
  }
  // Collected for the error text only. The map is ordered, so the versions come out ascending:
  // with sets for 1 and 3 and an announced "2", the message ends in "Client versions: [1 3]".
  std::vector<int> keys;
  for (const auto& [key, set] : versioned) {
    keys.push_back(key);
    if (key == v.value()) return std::pair<int, PluginSet>(key, set);
  }
  return errors::Error("incompatible API version with plugin. Plugin version: " +
                       std::to_string(v.value()) + ", Client versions: " + ListText(keys));
}

// Reads only VersionedPlugins for the version list, so StartLocked must have filed Plugins there
// first. Sets for 3 and 1 are announced as "1,3".
std::vector<std::string> HandshakeEnv(const ClientConfig& c) {
  std::string versions;
  if (c.VersionedPlugins) {
    for (const auto& [key, set] : *c.VersionedPlugins) {
      if (!versions.empty()) versions += ',';
      versions += std::to_string(key);
    }
  }
  std::vector<std::string> env{
      c.Handshake.MagicCookieKey + "=" + c.Handshake.MagicCookieValue,
      "PLUGIN_MIN_PORT=" + std::to_string(c.MinPort),
      "PLUGIN_MAX_PORT=" + std::to_string(c.MaxPort),
      "PLUGIN_PROTOCOL_VERSIONS=" + versions,
  };
  if (c.GRPCBrokerMultiplex) env.push_back("PLUGIN_MULTIPLEX_GRPC=true");
  return env;
}

std::shared_ptr<Client> NewClient(std::shared_ptr<ClientConfig> config) {
  ClientConfig& c = *config;
  // The default range applies only if both ends are zero; a minimum of 0 with a maximum of 5000 is
  // kept as given.
  if (c.MinPort == 0 && c.MaxPort == 0) {
    c.MinPort = 10000;
    c.MaxPort = 25000;
  }
  if (c.StartTimeout == std::chrono::nanoseconds::zero()) c.StartTimeout = std::chrono::seconds(60);
  if (!c.Stderr) c.Stderr = vyrlog::DiscardOutput();
  if (!c.SyncStdout) c.SyncStdout = vyrlog::DiscardOutput();
  if (!c.SyncStderr) c.SyncStderr = vyrlog::DiscardOutput();
  // Only an unset list gets the default. A list that is set but empty stays empty, and the
  // handshake then refuses every protocol.
  if (!c.AllowedProtocols) c.AllowedProtocols = std::vector<Protocol>{std::string(kProtocolNetRPC)};
  // The logger must be in the record before the Client is built, because the constructor copies
  // it.
  if (!c.Logger) {
    vyrlog::LoggerOptions opts;
    opts.Name = "plugin";
    opts.Level = vyrlog::Level::Trace;
    opts.Output = vyrlog::StderrOutput();
    c.Logger = vyrlog::New(opts);
  }
  if (c.PluginLogBufferSize == 0)
    c.PluginLogBufferSize = static_cast<int>(kDefaultPluginLogBufferSize);
  auto client = std::make_shared<Client>(std::move(config));
  if (client->Config()->Managed) {
    sync::MutexLock lock(managedMu);
    Managed().push_back(client);
  }
  return client;
}

// logger_ is read through the member config_, not the parameter, which has been moved from by
// then. This relies on config_ being declared before logger_.
Client::Client(std::shared_ptr<ClientConfig> config)
    : config_(std::move(config)), logger_(config_->Logger) {}

Client::~Client() {
  std::shared_ptr<runner::AttachedRunner> r;
  bool exited = false;
  {
    // The lock covers only the copying. The waiter thread takes l_ to set exited_, so joining it
    // with l_ held would deadlock.
    sync::MutexLock lock(l_);
    r = runner_;
    exited = exited_;
  }
  // startedProcess_ stays false for an attached process, so that one is not killed here; the join
  // below then lasts until its Wait returns.
  if (r && !exited && startedProcess_) (void)r->Kill();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

// Returns at once if nothing was started. After a launch the count includes the drain thread
// before it exists, so it can't reach 0 while Start is still running.
void Client::WaitTasks() {
  if (!state_) return;
  sync::MutexLock lock(state_->mu);
  while (!(state_->tasks == 0)) lock.Wait(state_->cv);
}

bool Client::Exited() {
  sync::MutexLock lock(l_);
  return exited_;
}

std::string Client::ID() {
  sync::MutexLock lock(l_);
  return runner_ ? runner_->ID() : std::string();
}

int Client::NegotiatedVersion() const {
  sync::MutexLock lock(l_);
  return negotiatedVersion_;
}

Protocol Client::GetProtocol() {
  // Start takes and releases l_ itself, so the lock below may only be taken after it has returned.
  if (!Start().ok()) return {};
  sync::MutexLock lock(l_);
  return protocol_;
}

std::optional<ReattachConfig> Client::ReattachConfig() {
  sync::MutexLock lock(l_);
  if (!address_) return std::nullopt;
  if (config_->Cmd && !startedProcess_) return std::nullopt;
  if (config_->Reattach) return config_->Reattach;
  // The namespace is needed because the member function of the same name hides the type here.
  plugrine::ReattachConfig rc;
  rc.Protocol = protocol_;
  rc.Addr = *address_;
  if (startedProcess_ && runner_) {
    // A custom runner's ID need not be a decimal number; in that case Pid keeps its 0.
    auto pid = ParseDecimal(runner_->ID());
    if (pid.ok()) rc.Pid = static_cast<int>(pid.value());
  }
  return rc;
}

errors::Result<runner::NetAddr> Client::Start() {
  sync::MutexLock lock(l_);
  return StartLocked();
}

// Runs under l_ and changes no member until the attach function has succeeded, so a failed attach
// leaves the client as it was. No pipes are read here: the state starts with 0 pipe readers and 1
// thread.
errors::Result<runner::NetAddr> Client::Reattach() {
  plugrine::ReattachConfig& rc = *config_->Reattach;
  runner::ReattachFunc attach = rc.ReattachFunc;
  if (!attach) attach = cmdrunner::DefaultAttachFunc(rc.Pid, rc.Addr);
  auto r = attach();
  if (!r.ok()) return r.error();
  std::shared_ptr<runner::AttachedRunner> attached = r.value();
  state_ = std::make_shared<ProcessState>(0, 1);  // the waiter
  attached_ = true;
  done_ = trace::Context().WithCancel();
  threads_.emplace_back([this, attached, st = state_, raise = done_.Cancel] {
    (void)attached->Wait();
    logger_->Debug("reattached plugin process exited");
    {
      // Start holds l_ around Reattach, so even if the process has already ended this waits until
      // the address is stored.
      sync::MutexLock lock(l_);
      exited_ = true;
    }
    {
      sync::MutexLock lock(st->mu);
      st->done = true;
      --st->tasks;
      st->cv.notify_all();
    }
    raise();
  });
  address_ = rc.Addr;
  protocol_ = rc.Protocol.empty() ? std::string(kProtocolNetRPC) : rc.Protocol;
  // A test attachment takes over the version but leaves runner_ empty, so ID() returns an empty
  // string. Otherwise the runner is kept and negotiatedVersion_ is not set here.
  if (rc.Test) {
    negotiatedVersion_ = rc.ProtocolVersion;
  } else {
    runner_ = attached;
  }
  return *address_;
}

void Client::StartThreads(const std::shared_ptr<runner::Runner>& r) {
  // Each thread holds its own reference to the state and the runner, so a later Start that
  // replaces the members does not take them away from threads still running.
  auto st = state_;
  const std::size_t bufferSize =
      static_cast<std::size_t>(std::max(config_->PluginLogBufferSize, 0));
  WriterPtr out = config_->Stderr;
  threads_.emplace_back([r, st, out, bufferSize, logger = logger_] {
    LogStderr(logger, r->Name(), r->Stderr(), *out, bufferSize);
    st->Lower(true);
  });
  threads_.emplace_back([this, r, st, raise = done_.Cancel] {
    // The runner's Wait reads the pipes to their end first, at most 2 s after the exit.
    auto err = r->Wait();
    {
      sync::MutexLock lock(st->mu);
      while (!(st->pipes == 0)) lock.Wait(st->cv);
    }
    if (err) {
      logger_->Error("plugin process exited",
                     {"plugin", r->Name(), "id", r->ID(), "error", err->Message()});
    } else {
      logger_->Info("plugin process exited", {"plugin", r->Name(), "id", r->ID()});
    }
    {
      // l_ and st->mu are taken one after the other here, never nested. Start takes st->mu while
      // holding l_, so asking for l_ with st->mu held could deadlock.
      sync::MutexLock lock(l_);
      exited_ = true;
    }
    {
      sync::MutexLock lock(st->mu);
      --st->tasks;
      st->done = true;
      st->cv.notify_all();
    }
    // Raised last, so that whoever wakes on the done context finds exited_ and done already set.
    raise();
  });
  threads_.emplace_back([r, st, logger = logger_] {
    ReadStdout(r->Stdout(), *st, logger);
    st->Lower(true);
  });
}

errors::Result<runner::NetAddr> Client::StartLocked() {
  if (address_) return *address_;
  ClientConfig& c = *config_;
  // Counts the ways of launching that are set; zero is refused just like two or three.
  const int set = (c.Cmd ? 1 : 0) + (c.Reattach ? 1 : 0) + (c.RunnerFunc ? 1 : 0);
  if (set != 1) return errors::Error("exactly one of Cmd, or Reattach, or RunnerFunc must be set");
  if (c.SecureConfig && c.Reattach) {
    return errors::Error("only one of Reattach or SecureConfig can be set");
  }
  if (c.GRPCBrokerMultiplex && c.Reattach) {
    return errors::Error("gRPC broker multiplexing is not supported with Reattach config");
  }
  if (c.Reattach) return Reattach();

  if (!c.VersionedPlugins) c.VersionedPlugins.emplace();
  // An entry already filed under the handshake version wins over Plugins. With Plugins at version
  // 1 and a versioned set at 2, both 1 and 2 are announced. This has to come before HandshakeEnv,
  // which lists the keys.
  if (c.Plugins && !c.VersionedPlugins->contains(static_cast<int>(c.Handshake.ProtocolVersion))) {
    (*c.VersionedPlugins)[static_cast<int>(c.Handshake.ProtocolVersion)] = *c.Plugins;
  }
  // Works on a copy, so the environment entries added below do not pile up in the caller's record
  // when Start is called again.
  cmdrunner::Command cmd = c.Cmd ? *c.Cmd : cmdrunner::Command{};
  if (!c.SkipHostEnv) {
    for (char** e = environ; e && *e; ++e) cmd.Env.emplace_back(*e);
  }
  for (std::string& e : HandshakeEnv(c)) cmd.Env.push_back(std::move(e));

  // Runs before any runner is made, so an unreadable file or a wrong checksum ends Start without a
  // process to clean up.
  if (c.SecureConfig) {
    auto ok = c.SecureConfig->Check(cmd.Path);
    if (!ok.ok()) return errors::Error("error verifying checksum: " + ok.error().Message());
    if (!ok.value()) return errors::Error("checksums did not match");
  }
  if (c.AutoMTLS) {
    logger_->Info("configuring client automatic mTLS");
    auto pair = GenerateCert();
    if (!pair.ok()) {
      logger_->Error("failed to generate client certificate", {"error", pair.error()});
      return pair.error();
    }
    if (auto err = ParseKeyPair(pair.value().CertPem, pair.value().KeyPem)) {
      logger_->Error("failed to parse client certificate", {"error", *err});
      return *err;
    }
    // The child gets only the certificate; the private key stays in this process.
    cmd.Env.push_back("PLUGIN_CLIENT_CERT=" + pair.value().CertPem);
    // Setting TLSConfig here also makes ReadHandshakeLine accept the plugin's certificate field,
    // which it skips when there are no TLS settings.
    c.TLSConfig = NewAutoTLSConfig(pair.value());
  }
  if (c.UnixSocketConfig) {
    // A copy again: the created socket directory is written to this member and not to the caller's
    // record.
    unixSocketCfg_ = c.UnixSocketConfig;
    if (!unixSocketCfg_->Group.empty()) {
      cmd.Env.push_back("PLUGIN_UNIX_SOCKET_GROUP=" + unixSocketCfg_->Group);
    }
  }

  std::shared_ptr<runner::Runner> r;
  if (c.RunnerFunc) {
    if (!unixSocketCfg_) unixSocketCfg_.emplace();
    std::string parent = unixSocketCfg_->TempDir;
    if (parent.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      parent = tmp && *tmp ? tmp : "/tmp";
    }
    // mkdtemp replaces the six X in place, so from here on tmpl holds the real path that is passed
    // to the child and the runner.
    std::string tmpl = parent + "/plugin-dirXXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      return errors::Error("mkdtemp " + parent + "/plugin-dir*: " + std::strerror(errno));
    }
    unixSocketCfg_->SocketDir = tmpl;
    if (!unixSocketCfg_->Group.empty()) {
      if (auto err = SetGroupWritable(tmpl, unixSocketCfg_->Group, 0770)) {
        rmdir(tmpl.c_str());
        return *err;
      }
    }
    cmd.Env.push_back("PLUGIN_UNIX_SOCKET_DIR=" + tmpl);
    logger_->Trace("created temporary directory for unix sockets", {"dir", tmpl});
    auto made = c.RunnerFunc(logger_, cmd, tmpl);
    if (!made.ok()) {
      rmdir(tmpl.c_str());
      return made.error();
    }
    r = made.value();
  } else {
    auto made = cmdrunner::NewCmdRunner(logger_, cmd);
    if (!made.ok()) return made.error();
    r = made.value();
  }
  runner_ = r;
  if (auto err = r->Start()) return *err;
  // Set only after the runner has started, so the destructor never kills a runner whose Start
  // failed.
  startedProcess_ = true;

  // Two pipe readers; four threads: the relay, the waiter, the reader and the drain.
  state_ = std::make_shared<ProcessState>(2, 4);
  done_ = trace::Context().WithCancel();
  StartThreads(r);
  // From here on the drain runs when Start returns, and a failure kills the process.
  struct Finish {
    Client* self;
    std::shared_ptr<runner::Runner> r;
    bool ok = false;
    ~Finish() {
      if (!ok) (void)r->Kill();
      auto st = self->state_;
      // Started only now because it takes lines from the same slot as Start; any earlier and it
      // could swallow the handshake line. It discards what it takes and ends when the slot is
      // empty and the reader has closed.
      self->threads_.emplace_back([st] {
        sync::MutexLock lock(st->mu);
        while (true) {
          while (!(st->line.has_value() || st->closed)) lock.Wait(st->cv);
          if (st->line) {
            st->line.reset();
            st->cv.notify_all();
            continue;
          }
          break;
        }
        --st->tasks;
        st->cv.notify_all();
      });
    }
  } finish{this, r};

  logger_->Debug("waiting for RPC address", {"plugin", r->Name()});
  // One fixed point in time, so wakeups that bring nothing do not extend the timeout.
  const auto deadline = std::chrono::steady_clock::now() + c.StartTimeout;
  std::string line;
  bool closed = false;
  {
    sync::MutexLock lock(state_->mu);
    const auto ready = [&]() OV_REQUIRES(state_->mu) {
      return state_->line.has_value() || state_->closed || state_->done;
    };
    while (!ready() && lock.WaitUntil(state_->cv, deadline)) {}
    // The condition is tested again after the wait, so a line that arrives right at the deadline
    // still counts.
    if (!ready()) return errors::Error("timeout while waiting for plugin to start");
    if (state_->line) {
      line = std::move(*state_->line);
      // Emptying the slot lets the reader return from Put and go on. A second line then waits in
      // the slot until the drain runs.
      state_->line.reset();
      state_->cv.notify_all();
    } else if (state_->closed) {
      // Not an error yet: the empty line goes to ReadHandshakeLine, which has too few fields and
      // reports that nothing was read, together with the runner's diagnosis.
      closed = true;
    } else {
      return errors::Error("plugin exited before we could connect");
    }
  }
  auto got = ReadHandshakeLine(c, line, closed, *r);
  if (!got.ok()) return got.error();
  negotiatedVersion_ = got.value().Version;
  protocol_ = got.value().Protocol;
  // Reached only when the whole handshake has passed; every earlier return after the threads start
  // leaves it false, and Finish kills the process.
  finish.ok = true;
  address_ = got.value().Addr;
  return *address_;
}

errors::Result<HandshakeOutcome> ReadHandshakeLine(ClientConfig& c, std::string_view raw,
                                                   bool closed, runner::Runner& r,
                                                   const TCPResolver& resolve) {
  // Fields are split by '|': core version, plugin version, network, address, then optionally
  // protocol, certificate and multiplexing. "1|3|unix|/tmp/p.sock|grpc" passes if the client has a
  // set for version 3 and allows "grpc".
  HandshakeOutcome out;
  const std::string_view line = strings::TrimSpace(raw);
  const std::vector<std::string_view> parts = strings::Split(line, '|');
  if (parts.size() < 4) {
    std::string msg = "Unrecognized remote plugin message: " + std::string(line);
    if (closed) msg += "\nFailed to read any lines from plugin's stdout";
    const std::string notes = r.Diagnose();
    if (!notes.empty()) msg += "\n" + notes;
    return errors::Error(msg);
  }
  auto core = ParseDecimal(parts[0]);
  if (!core.ok())
    return errors::Error("error parsing core protocol version: " + core.error().Message());
  if (core.value() != 1) {
    return errors::Error(
        "incompatible core API version with plugin. Plugin version: " + std::string(parts[0]) +
        ", Core version: 1\n\nTo fix this, the plugin usually only needs to be "
        "recompiled.\nPlease report this to the plugin author");
  }
  auto version =
      CheckProtoVersion(c.VersionedPlugins.value_or(std::map<int, PluginSet>{}), parts[1]);
  if (!version.ok()) return version.error();
  // The chosen set is written to the record at once and stays there even if a later field is
  // refused.
  c.Plugins = version.value().second;
  out.Version = version.value().first;
  out.Plugins = version.value().second;
  if (c.Logger) c.Logger->Debug("using plugin", {"version", out.Version});

  auto translated = r.PluginToHost({std::string(parts[2]), std::string(parts[3])});
  if (!translated.ok()) return translated.error();
  runner::NetAddr addr = translated.value();
  // The test applies to the translated address, though the error text quotes the network the
  // plugin announced. TCP addresses must resolve; unix paths are not checked here.
  if (addr.Network == "tcp") {
    if (auto err = resolve(addr.Address)) return *err;
  } else if (addr.Network != "unix") {
    return errors::Error("unknown address type: " + std::string(parts[2]));
  }
  Protocol& protocol_ = out.Protocol;
  protocol_ = std::string(kProtocolNetRPC);
  // Only a missing fifth field means "netrpc". A field that is present but empty replaces the
  // default and is refused unless the allowed list contains an empty name.
  if (parts.size() >= 5) protocol_ = std::string(parts[4]);
  const std::vector<Protocol> allowed =
      c.AllowedProtocols.value_or(std::vector<Protocol>{std::string(kProtocolNetRPC)});
  if (std::find(allowed.begin(), allowed.end(), protocol_) == allowed.end()) {
    return errors::Error("unsupported plugin protocol " + Quote(protocol_) +
                         ". Supported: " + ListText(allowed));
  }
  // A certificate while the client has no TLS settings is ignored: nothing could use it.
  if (parts.size() >= 6 && c.TLSConfig) {
    if (auto err = ApplyServerCertField(parts[5], *c.TLSConfig)) return *err;
  }
  // The seventh field matters only if multiplexing was requested and gRPC was agreed; with
  // "netrpc" the request is passed over without an error.
  if (c.GRPCBrokerMultiplex && protocol_ == kProtocolGRPC) {
    constexpr std::string_view kNoMux =
        "client requested gRPC broker multiplexing but plugin does not support the feature";
    // The field is found by position, so a plugin without a certificate must still leave the sixth
    // field in place, as in "1|3|unix|/tmp/p.sock|grpc||true".
    if (parts.size() < 7) {
      return errors::Error(
          std::string(kNoMux) + "; update the plugin's plugin-host library and rebuild the plugin",
          errors::Error(std::string(kNoMux)));
    }
    const std::string_view f = parts[6];
    bool value = false;
    if (f == "1" || f == "t" || f == "T" || f == "true" || f == "TRUE" || f == "True") {
      value = true;
    } else if (!(f == "0" || f == "f" || f == "F" || f == "false" || f == "FALSE" ||
                 f == "False")) {
      return errors::Error("error parsing " + Quote(f) +
                           " as a boolean for gRPC broker multiplexing support");
    }
    // A readable "false" is refused as well: the client does not fall back to a connection without
    // multiplexing.
    if (!value) return errors::Error(std::string(kNoMux));
  }
  out.Addr = std::move(addr);
  return out;
}

}  // namespace ovpolicy::plugrine
