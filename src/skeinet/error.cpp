/*
 * Error values are handles to an immutable shared record, so a copy keeps its identity, while each
 * `New` or `NetError` call allocates a record of its own. A null handle means no error, and the
 * accessors test for it before looking inside. The shared values at the end are built during
 * static initialization, in the order written.
 */
#include "skeinet/error.h"

namespace ovpolicy::skeinet {

struct Error::Info {
  std::string text;
  bool net = false;
  bool timeout = false;
  bool temporary = false;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Info>(Info{std::move(text)}));
}

// Takes just the text of `err`; the result has a new record, so it does not compare equal to
// `err`, and flags that `err` carried are not kept.
Error Error::NetError(Error err, bool timeout, bool temporary) {
  return Error(
      std::make_shared<const Info>(Info{std::string(err.Message()), true, timeout, temporary}));
}

std::string_view Error::Message() const { return info_ ? std::string_view(info_->text) : ""; }
bool Error::Timeout() const { return info_ && info_->timeout; }
bool Error::Temporary() const { return info_ && info_->temporary; }
bool Error::IsNetError() const { return info_ && info_->net; }

// Identity and the other flags are lost here; a time-out survives as the kind.
errors::Error Error::ToError() const {
  if (Timeout()) return errors::Error(std::string(Message()), errors::Kind::DeadlineExceeded);
  return errors::Error(std::string(Message()));
}

const Error ErrEOF = Error::New("EOF");
const Error ErrInvalidProtocolVersion = Error::New("invalid protocol version");
const Error ErrInvalidMsgType = Error::New("invalid msg type");
const Error ErrSessionShutdown = Error::New("session shutdown");
const Error ErrStreamsExhausted = Error::New("streams exhausted");
const Error ErrDuplicateStreamInitiated = Error::New("duplicate stream initiated");
const Error ErrRecvWindowExceeded = Error::New("recv window exceeded");
const Error ErrDeadlineReached =
    Error::NetError(Error::New("i/o deadline reached"), /*timeout=*/true, /*temporary=*/false);
const Error ErrStreamClosed = Error::New("stream closed");
const Error ErrUnexpectedFlag = Error::New("unexpected flag");
const Error ErrRemoteNotAccepting = Error::New("remote end is not accepting connections");
const Error ErrConnectionReset = Error::New("connection reset");
const Error ErrConnectionWriteTimeout = Error::New("connection write timeout");
const Error ErrKeepaliveTimeout = Error::New("keepalive timeout");

}  // namespace ovpolicy::skeinet
