#include "meta/streams/stream.h"

#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "meta/streams/wrap.h"
#include "stdlog/stderr.h"
#include "sync/mutex.h"

namespace ovpolicy::meta::streams {
namespace {

std::string FileName(int fd) {
  if (fd == 1) return "/dev/stdout";
  if (fd == 2) return "/dev/stderr";
  return "/dev/fd/" + std::to_string(fd);
}

}  // namespace

// The first failed write of a stream and its copies, and whether its descriptor is known to be
// no terminal.
struct Stream::Failures {
  sync::Mutex mu;
  std::optional<errors::Error> first OV_GUARDED_BY(mu);
  std::atomic<bool> noTerminal{false};
};

Stream::Stream(int fd, ColorFormatter color, int columns)
    : fd_(fd),
      color_(std::move(color)),
      columns_(columns),
      failures_(std::make_shared<Failures>()) {}

std::optional<errors::Error> Stream::Write(std::string_view data) const {
  const int err = stdlog::WriteAll(fd_, data);
  if (err == 0) return std::nullopt;
  errors::Error e("write " + FileName(fd_) + ": " + std::generic_category().message(err));
  sync::MutexLock lock(failures_->mu);
  if (!failures_->first) failures_->first = e;
  return e;
}

std::optional<errors::Error> Stream::FirstFailure() const {
  sync::MutexLock lock(failures_->mu);
  return failures_->first;
}

std::optional<errors::Error> Stream::Emit(std::string_view text, bool wrap, bool newline) const {
  return EmitExpanded(color_.Color(text), wrap, newline);
}

std::optional<errors::Error> Stream::EmitExpanded(std::string out, bool wrap, bool newline) const {
  if (wrap) {
    const auto limit = static_cast<std::size_t>(Columns());
    // A single line within the width is written as it is.
    if (out.size() > limit || out.find('\n') != std::string::npos) out = WrapString(out, limit);
  }
  if (newline) out += '\n';
  return Write(out);
}

int Stream::Columns() const {
  if (columns_ > 0) return columns_;
  if (failures_->noTerminal.load(std::memory_order_relaxed)) return kDefaultColumns;
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) {
    // A file or pipe stays one; a terminal keeps being asked, since its width may change.
    if (errno == ENOTTY) failures_->noTerminal.store(true, std::memory_order_relaxed);
    return kDefaultColumns;
  }
  return ws.ws_col == 0 ? kDefaultColumns : ws.ws_col;
}

}  // namespace ovpolicy::meta::streams
