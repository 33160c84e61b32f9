// How the plugin client drives a plugin process: a runner starts, waits for, kills and names
// it; an attached runner stands for a process that already runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "errors/error.h"

// Thread-safety: a runner's pipes are read by one thread each; Wait, Kill and the other
// operations may come from any thread.
namespace ovpolicy::plugrine::runner {

/// A network address: its network ("tcp", "unix") and its text.
struct NetAddr {
  std::string Network;
  std::string Address;
};

/// Translates addresses between the plugin's view and the host's.
class AddrTranslator {
 public:
  virtual ~AddrTranslator() = default;
  /// The plugin's view of a host address.
  virtual errors::Result<NetAddr> HostToPlugin(const NetAddr& addr) = 0;
  /// The host's view of a plugin address.
  virtual errors::Result<NetAddr> PluginToHost(const NetAddr& addr) = 0;
};

/// A byte stream read from the plugin (one of its output pipes).
class Reader {
 public:
  virtual ~Reader() = default;
  /// Reads up to `n` bytes into `buf`: the number read, 0 at the end of the stream.
  virtual errors::Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

/// A running plugin process the client can wait for and kill.
class AttachedRunner : public virtual AddrTranslator {
 public:
  /// The process id in decimal.
  virtual std::string ID() = 0;
  /// Ends the process by force.
  virtual std::optional<errors::Error> Kill() = 0;
  /// Waits for the process to end; its failure (such as "exit status 1") is the error.
  virtual std::optional<errors::Error> Wait() = 0;
};

/// A plugin process the client starts itself.
class Runner : public AttachedRunner {
 public:
  /// Notes for a plugin that never completed its handshake; never empty.
  virtual std::string Diagnose() = 0;
  /// The executable's name (its path).
  virtual std::string Name() = 0;
  /// Starts the process.
  virtual std::optional<errors::Error> Start() = 0;
  /// The process's standard error.
  virtual Reader& Stderr() = 0;
  /// The process's standard output.
  virtual Reader& Stdout() = 0;
};

/// Attaches to a process that already runs.
using ReattachFunc = std::function<errors::Result<std::shared_ptr<AttachedRunner>>()>;

/// The translator for local processes: both directions change nothing.
class IdentityAddrTranslator : public virtual AddrTranslator {
 public:
  errors::Result<NetAddr> HostToPlugin(const NetAddr& addr) override { return addr; }
  errors::Result<NetAddr> PluginToHost(const NetAddr& addr) override { return addr; }
};

}  // namespace ovpolicy::plugrine::runner
