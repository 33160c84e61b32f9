// The multiplexer's error values: shared values compared by identity, and errors made as they
// happen.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"

// Thread-safety: immutable values; safe to share.
namespace ovpolicy::skeinet {

/// A failure, or no failure (the default). Two errors are equal only when they are the same
/// value, so callers compare with the shared values below.
class Error {
 public:
  /// No error.
  Error() = default;
  /// Returns a new error value with `text`.
  static Error New(std::string text);
  /// Returns a network error that wraps `err` with its timeout and temporary flags.
  static Error NetError(Error err, bool timeout, bool temporary);

  /// Reports whether this is an error.
  explicit operator bool() const { return info_ != nullptr; }
  /// Returns the error's text ("" for no error).
  std::string_view Message() const;
  /// Reports whether the error is a time-out (network errors only).
  bool Timeout() const;
  /// Reports whether the error is temporary (network errors only).
  bool Temporary() const;
  /// Reports whether the error is a network error (`NetError`).
  bool IsNetError() const;
  /// Returns the error as the program's plain error type.
  errors::Error ToError() const;

  /// Identity: the same value, or both no error.
  friend bool operator==(const Error& a, const Error& b) { return a.info_ == b.info_; }

 private:
  struct Info;
  explicit Error(std::shared_ptr<const Info> info) : info_(std::move(info)) {}
  std::shared_ptr<const Info> info_;
};

/// A byte count and the error that ended the operation.
struct IoResult {
  size_t N = 0;
  Error Err;
};

/// The end of a stream or connection.
extern const Error ErrEOF;
/// A received header's version byte is not 0.
extern const Error ErrInvalidProtocolVersion;
/// A received header's type is above 3.
extern const Error ErrInvalidMsgType;
/// An operation met a closed session; also the reason of a session closed by its owner.
extern const Error ErrSessionShutdown;
/// No stream id is left.
extern const Error ErrStreamsExhausted;
/// A SYN named a stream id that is already in use.
extern const Error ErrDuplicateStreamInitiated;
/// A Data frame was longer than the stream's remaining receive window.
extern const Error ErrRecvWindowExceeded;
/// A deadline passed while waiting (a network error with timeout true).
extern const Error ErrDeadlineReached;
/// A write on a stream closed here or closed in full.
extern const Error ErrStreamClosed;
/// A FIN arrived in a state that cannot take it.
extern const Error ErrUnexpectedFlag;
/// Opening a stream after the peer sent a normal go-away.
extern const Error ErrRemoteNotAccepting;
/// A read or write on a reset stream.
extern const Error ErrConnectionReset;
/// A frame was not queued or written in time.
extern const Error ErrConnectionWriteTimeout;
/// The shutdown reason after a failed keep-alive ping.
extern const Error ErrKeepaliveTimeout;

}  // namespace ovpolicy::skeinet
