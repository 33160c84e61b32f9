// One plugin process: its settings, its launch and the handshake on its standard output up to
// the point where its address, wire protocol and application protocol version are known.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "errors/error.h"
#include "plugrine/client_plugin.h"
#include "plugrine/internal/cmdrunner/cmd_runner.h"
#include "plugrine/runner/runner.h"
#include "plugrine/tls.h"
#include "plugrine/writer.h"
#include "sync/mutex.h"
#include "trace/context.h"
#include "vyrlog/logger.h"

// Thread-safety: every operation of a Client may come from any thread; Start holds the
// client's lock for its whole run.
namespace ovpolicy::plugrine {

/// A wire protocol: "grpc" or "netrpc".
using Protocol = std::string;
inline constexpr std::string_view kProtocolGRPC = "grpc";
inline constexpr std::string_view kProtocolNetRPC = "netrpc";

/// What a plugin kind and the host agree on before the launch.
struct HandshakeConfig {
  std::uint32_t ProtocolVersion = 0;  // the version `Plugins` is filed under
  std::string MagicCookieKey;         // the variable that carries the cookie
  std::string MagicCookieValue;       // the cookie of the plugin kind
};

/// A hash fed with the executable's bytes.
class Hash {
 public:
  virtual ~Hash() = default;
  /// Adds bytes.
  virtual void Write(std::string_view bytes) = 0;
  /// The digest of everything written.
  virtual std::string Sum() = 0;
};

/// A SHA-256 hash.
std::shared_ptr<Hash> NewSHA256();

/// The expected checksum of the plugin executable.
struct SecureConfig {
  std::string Checksum;
  std::shared_ptr<plugrine::Hash> Hash;

  /// Hashes the file at `path`: whether its digest equals `Checksum`, or why it cannot say.
  errors::Result<bool> Check(const std::string& path) const;
};

/// Attaching to a plugin process that already runs.
struct ReattachConfig {
  plugrine::Protocol Protocol;
  int ProtocolVersion = 0;
  runner::NetAddr Addr;
  int Pid = 0;
  runner::ReattachFunc ReattachFunc;  // null: the default attach function
  bool Test = false;                  // the client leaves the process alone
};

/// Unix socket settings.
struct UnixSocketConfig {
  std::string Group;
  std::string TempDir;  // empty: the system's temporary directory
  std::string SocketDir;
};

/// An extra option of the gRPC connection (defined with the connection).
struct GRPCDialOption;

/// Makes the runner of a custom launch: (logger, command, socket directory).
using RunnerFunc = std::function<errors::Result<std::shared_ptr<runner::Runner>>(
    const vyrlog::LoggerPtr&, const cmdrunner::Command&, const std::string&)>;

/// The settings of one client. NewClient writes its defaults into the record, Start its
/// negotiated plugin sets and TLS settings: one record serves one client.
struct ClientConfig {
  HandshakeConfig Handshake;
  std::optional<PluginSet> Plugins;
  std::optional<std::map<int, PluginSet>> VersionedPlugins;
  std::optional<cmdrunner::Command> Cmd;
  std::optional<plugrine::ReattachConfig> Reattach;
  plugrine::RunnerFunc RunnerFunc;
  std::optional<plugrine::SecureConfig> SecureConfig;
  std::optional<plugrine::TLSConfig> TLSConfig;
  bool Managed = false;
  std::uint32_t MinPort = 0;
  std::uint32_t MaxPort = 0;
  std::chrono::nanoseconds StartTimeout{0};
  WriterPtr Stderr;
  WriterPtr SyncStdout;
  WriterPtr SyncStderr;
  std::optional<std::vector<Protocol>> AllowedProtocols;  // never set: {"netrpc"}
  vyrlog::LoggerPtr Logger;
  int PluginLogBufferSize = 0;
  bool AutoMTLS = false;
  std::vector<std::shared_ptr<GRPCDialOption>> GRPCDialOptions;
  bool GRPCBrokerMultiplex = false;
  bool SkipHostEnv = false;
  std::optional<plugrine::UnixSocketConfig> UnixSocketConfig;
};

/// The longest handshake line, its line end included.
inline constexpr std::size_t kMaxStdoutLine = 65536;

namespace internal {
struct ProcessState;
}

/// A connected plugin, whatever its wire protocol.
class ClientProtocol {
 public:
  virtual ~ClientProtocol() = default;
  /// Closes the connection (and asks the plugin to shut down).
  virtual std::optional<errors::Error> Close() = 0;
  /// The typed client of the plugin kind named `name`.
  virtual errors::Result<std::any> Dispense(std::string_view name) = 0;
  /// Checks that the plugin answers.
  virtual std::optional<errors::Error> Ping() = 0;
};

/// The broker multiplexer of a connection (made only when broker multiplexing is asked for).
class GRPCMuxer;

/// What a wire protocol's client is made from: the settings fixed by the handshake.
struct ConnectSettings {
  ClientConfig* Config = nullptr;                      // the client's record
  runner::NetAddr Address;                             // the plugin's address, as the host sees it
  plugrine::Protocol Protocol;                         // the negotiated wire protocol
  vyrlog::LoggerPtr Logger;                            // the client's logger
  trace::Context Done;                                 // ends when the plugin process has ended
  std::shared_ptr<runner::AddrTranslator> Translator;  // the runner, or null
  std::optional<plugrine::UnixSocketConfig> UnixSocket;  // with the created directory
  /// The broker multiplexer (made once), none, or why it could not be made.
  std::function<errors::Result<std::shared_ptr<GRPCMuxer>>()> Muxer;
};

/// Makes the client of one wire protocol.
using ProtocolClientFactory =
    std::function<errors::Result<std::shared_ptr<ClientProtocol>>(const ConnectSettings&)>;

/// Makes a client's broker multiplexer: (logger, plugin address).
using GRPCMuxerFactory = std::function<errors::Result<std::shared_ptr<GRPCMuxer>>(
    const vyrlog::LoggerPtr&, const runner::NetAddr&)>;

/// Installs the maker of broker multiplexers (none by default: no client multiplexes).
void SetGRPCMuxerFactory(GRPCMuxerFactory factory);

/// Installs the client maker of the wire protocol `name` beside "grpc" (a null one removes it);
/// the older protocol's library installs "netrpc" this way.
void SetProtocolClientFactory(std::string_view name, ProtocolClientFactory factory);

/// One plugin process.
class Client {
 public:
  /// Use NewClient.
  explicit Client(std::shared_ptr<ClientConfig> config);
  /// Ends a process still running and joins the process's threads.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Launches (or attaches to) the plugin and reads its handshake: the plugin's address. A
  /// client that has an address returns it at once.
  errors::Result<runner::NetAddr> Start();
  /// Reports whether the plugin process has ended.
  bool Exited();
  /// The process id in decimal ("0" before the start, empty without a runner).
  std::string ID();
  /// The negotiated application protocol version.
  int NegotiatedVersion() const;
  /// Starts the client; the negotiated protocol, empty when the start failed.
  Protocol GetProtocol();
  /// How to attach to this plugin again, or nothing.
  std::optional<plugrine::ReattachConfig> ReattachConfig();

  /// Starts the client and connects to the plugin once: the protocol client, kept for the
  /// client's life (the same one after Kill). The connection's name in the design, `Client()`,
  /// cannot be a member of a class of that name.
  errors::Result<std::shared_ptr<ClientProtocol>> GetClient();
  /// Stops the plugin: closes the connection (asking it to shut down), gives it 2 s to end,
  /// then kills it; returns once its process and threads have ended. Never fails; a second
  /// Kill returns at once.
  void Kill();
  /// Reports whether Kill had to end the process by force.
  bool ProcessKilled();

  /// The configuration record.
  const std::shared_ptr<ClientConfig>& Config() const { return config_; }
  /// Waits until the process's threads have ended (the process must end first).
  void WaitTasks();

 private:
  errors::Result<runner::NetAddr> StartLocked() OV_REQUIRES(l_);
  errors::Result<runner::NetAddr> Reattach() OV_REQUIRES(l_);
  void StartThreads(const std::shared_ptr<runner::Runner>& r);
  /// The broker multiplexer for the plugin at `address`, which speaks gRPC if `grpc` (made on
  /// the first call). It reads nothing under l_: the connection GetClient makes, holding l_,
  /// may call it.
  errors::Result<std::shared_ptr<GRPCMuxer>> GetGRPCMuxer(const runner::NetAddr& address,
                                                          bool grpc);

  std::shared_ptr<ClientConfig> config_;
  mutable sync::Mutex l_;
  bool exited_ OV_GUARDED_BY(l_) = false;
  std::optional<runner::NetAddr> address_ OV_GUARDED_BY(l_);  // set once, by Start
  std::shared_ptr<runner::AttachedRunner> runner_ OV_GUARDED_BY(l_);
  bool startedProcess_ OV_GUARDED_BY(l_) = false;
  bool attached_ OV_GUARDED_BY(l_) = false;
  Protocol protocol_ OV_GUARDED_BY(l_);  // set once, by Start
  vyrlog::LoggerPtr logger_;
  int negotiatedVersion_ OV_GUARDED_BY(l_) = 0;
  std::optional<plugrine::UnixSocketConfig> unixSocketCfg_;
  std::shared_ptr<internal::ProcessState> state_;
  std::vector<std::thread> threads_;
  trace::Cancellable done_ = trace::Context().WithCancel();  // raised once the process ended
  std::shared_ptr<ClientProtocol> client_ OV_GUARDED_BY(l_);
  bool processKilled_ OV_GUARDED_BY(l_) = false;
  std::once_flag grpcMuxerOnce_;
  std::shared_ptr<GRPCMuxer> grpcMuxer_;
  std::optional<errors::Error> grpcMuxerErr_;  // the first call's failure, reported once
};

/// Builds a client over `config` after filling in its defaults; managed clients are also
/// recorded in the process-wide list.
std::shared_ptr<Client> NewClient(std::shared_ptr<ClientConfig> config);

/// `CheckProtoVersion`: reads the announced version and finds its plugin set.
errors::Result<std::pair<int, PluginSet>> CheckProtoVersion(
    const std::map<int, PluginSet>& versioned, std::string_view text);

/// What a handshake line agreed on.
struct HandshakeOutcome {
  runner::NetAddr Addr;
  plugrine::Protocol Protocol;
  int Version = 0;
  PluginSet Plugins;
};

/// Resolves a "HOST:PORT" text as a TCP address (the address as written, or why not).
using TCPResolver = std::function<std::optional<errors::Error>(const std::string&)>;

/// Resolves with the system's resolver; ports are decimal up to 65535 or service names.
std::optional<errors::Error> ResolveTCP(const std::string& addr);

/// Reads a handshake line (`closed`: the plugin's output ended without one) against `config`:
/// the fields, the versions, the address through `r`'s translation and `resolve`, the protocol,
/// the certificate into the TLS settings, the multiplexing field.
errors::Result<HandshakeOutcome> ReadHandshakeLine(ClientConfig& config, std::string_view line,
                                                   bool closed, runner::Runner& r,
                                                   const TCPResolver& resolve = ResolveTCP);

/// The handshake entries of the child's environment, in order.
std::vector<std::string> HandshakeEnv(const ClientConfig& config);

}  // namespace ovpolicy::plugrine
