// The leveled, structured logger: an entry is a level, a message and key/value pairs, written as
// one line (plain or JSON) to the logger's output.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"
#include "vyrlog/clock.h"
#include "vyrlog/level.h"
#include "vyrlog/location.h"
#include "vyrlog/output.h"
#include "vyrlog/value.h"

namespace ovpolicy::vyrlog {

/// The values of an entry read as key, value, key, value. A view: it borrows a braced list
/// (`{"k", 1, "b", true}`, alive for the whole call) or a vector. Build it in the call's
/// argument list: a `Pairs` variable initialised from a braced list would outlive the list.
class Pairs {
 public:
  /// No pairs.
  Pairs() = default;
  /// The values of a braced list.
  Pairs(std::initializer_list<Value> values)  // NOLINT: implicit
      : values_(values.begin(), values.size()) {}
  /// The values of a vector.
  Pairs(const std::vector<Value>& values) : values_(values) {}  // NOLINT: implicit
  /// The values of a span.
  Pairs(std::span<const Value> values) : values_(values) {}  // NOLINT: implicit

  /// The values.
  std::span<const Value> Values() const { return values_; }
  /// The number of values (not pairs).
  std::size_t size() const { return values_.size(); }
  /// Reports whether there are no values.
  bool empty() const { return values_.empty(); }

 private:
  std::span<const Value> values_;
};

/// Colour of the output: 0 none; any other value asks for colour.
using ColorOption = std::uint8_t;

/// A lock the entries of a logger family are written under.
class Locker {
 public:
  virtual ~Locker() = default;
  /// Takes the lock.
  virtual void Lock() = 0;
  /// Releases the lock.
  virtual void Unlock() = 0;
};

class Logger;
/// Loggers are shared: sub-loggers and their holders keep them alive.
using LoggerPtr = std::shared_ptr<Logger>;

/// Decides from (level, message, the entry's own pairs) that an entry is dropped.
using ExcludeFn = std::function<bool(Level, std::string_view, Pairs)>;

/// How a logger is built.
struct LoggerOptions {
  std::string Name;                              // empty: no name
  vyrlog::Level Level = vyrlog::Level::NoLevel;  // NoLevel: info
  std::shared_ptr<vyrlog::Output> Output;        // null: standard error
  std::shared_ptr<Locker> Mutex;                 // null: a new lock of the logger's own
  bool JSONFormat = false;                       // JSON lines instead of plain lines
  bool JSONEscapeDisabled = false;               // keep <, > and & unescaped in JSON
  bool IncludeLocation = false;                  // add the source location of the logging call
  int AdditionalLocationOffset = 0;   // no effect: the location is the `loc` argument of the
                                      // entry operation, which a wrapper passes on from its caller
  std::string TimeFormat;             // a layout (see FormatTime) replacing the default
  std::function<Time()> TimeFn;       // null: the local wall clock
  bool DisableTime = false;           // no time in entries
  ColorOption Color = 0;              // non-zero asks for colour
  bool ColorHeaderOnly = false;       // colour only the level tag
  bool ColorHeaderAndFields = false;  // colour the tag and the pair keys
  ExcludeFn Exclude;                  // true drops the entry
  bool IndependentLevels = false;     // sub-loggers get a level cell of their own
  bool SyncParentLevel = false;       // sub-loggers follow the newest level change above
  std::function<LoggerPtr(LoggerPtr)> SubloggerHook;  // applied to every sub-logger
};

/// Options of the standard-log adapter.
struct StandardLoggerOptions {
  bool InferLevels = false;                           // read a level prefix such as "[WARN]"
  bool InferLevelsWithTimestamp = false;              // skip a leading date and time first
  vyrlog::Level ForceLevel = vyrlog::Level::NoLevel;  // non-zero: strip a prefix, log at it
};

/// A line logger without prefix or flags: each `Print` writes the message and a line feed
/// (unless it ends with one) to its output in one write.
class LineLogger {
 public:
  /// Writes to `out`.
  explicit LineLogger(std::shared_ptr<Output> out) : out_(std::move(out)) {}
  /// Writes one line.
  void Print(std::string_view message) const;
  /// The output.
  const std::shared_ptr<Output>& GetOutput() const { return out_; }

 private:
  std::shared_ptr<Output> out_;
};

/// A leveled, structured logger. Every operation is safe from any thread; sub-loggers share
/// their parent's output and entry lock, and (by default) its level.
class Logger : public std::enable_shared_from_this<Logger> {
 public:
  using Loc = SourceLocation;
  virtual ~Logger() = default;

  /// Writes an entry at trace.
  virtual void Trace(std::string_view msg, Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Writes an entry at debug.
  virtual void Debug(std::string_view msg, Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Writes an entry at info.
  virtual void Info(std::string_view msg, Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Writes an entry at warn.
  virtual void Warn(std::string_view msg, Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Writes an entry at error.
  virtual void Error(std::string_view msg, Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Writes an entry at `level`.
  virtual void Log(vyrlog::Level level, std::string_view msg, Pairs pairs = {},
                   Loc loc = Loc::current()) = 0;

  /// The current level.
  virtual vyrlog::Level GetLevel() = 0;
  /// Sets the level (for every logger sharing the level cell).
  virtual void SetLevel(vyrlog::Level level) = 0;
  /// Reports whether trace entries are written.
  virtual bool IsTrace() = 0;
  /// Reports whether debug entries are written.
  virtual bool IsDebug() = 0;
  /// Reports whether info entries are written.
  virtual bool IsInfo() = 0;
  /// Reports whether warn entries are written.
  virtual bool IsWarn() = 0;
  /// Reports whether error entries are written.
  virtual bool IsError() = 0;

  /// The pairs every entry of this logger starts with.
  virtual std::vector<Value> ImpliedArgs() const = 0;
  /// The logger's name (empty: none).
  virtual std::string Name() const = 0;
  /// A sub-logger named "NAME.name" ("name" when this one has none).
  virtual LoggerPtr Named(std::string_view name) = 0;
  /// A sub-logger named `name`.
  virtual LoggerPtr ResetNamed(std::string_view name) = 0;
  /// A sub-logger whose entries start with the merged implied pairs, sorted by key.
  virtual LoggerPtr With(Pairs pairs) = 0;

  /// A line logger whose lines are logged through the standard-log adapter.
  virtual LineLogger StandardLogger(const StandardLoggerOptions& opts) = 0;
  /// The standard-log adapter as a byte sink.
  virtual std::shared_ptr<Output> StandardWriter(const StandardLoggerOptions& opts) = 0;
};

/// The logger that construction returns, with the operations beyond `Logger`.
class IntLogger : public Logger {
 public:
  /// Writes an entry under `name` instead of the logger's own.
  virtual void Accept(std::string_view name, vyrlog::Level level, std::string_view msg,
                      Pairs pairs = {}, Loc loc = Loc::current()) = 0;
  /// Switches this logger alone to `opts.Output` and `opts.Color`; fails with
  /// "given output is nil" when there is no output.
  virtual std::optional<errors::Error> ResetOutput(const LoggerOptions& opts) = 0;
  /// Flushes `flushable` under the entry lock, then switches as `ResetOutput` does; fails with
  /// "given output is nil", "flushable is nil" or the flush's error (nothing changed then).
  virtual std::optional<errors::Error> ResetOutputWithFlush(const LoggerOptions& opts,
                                                            Flushable* flushable) = 0;
};

/// Builds a logger.
std::shared_ptr<IntLogger> New(const LoggerOptions& opts = {});

/// The logger that writes nothing (shared; its sub-loggers are itself).
LoggerPtr NullLogger();

}  // namespace ovpolicy::vyrlog
