/*
 * Implements the byte sinks and the line logger. A descriptor write turns the error number from
 * `stdlog::WriteAll` into a `WriteError`, while the standard-error and discarding sinks are built
 * on first use and then shared by all callers. The memory sink appends records under its mutex,
 * and its readers return copies, so later writes or a `Clear` don't disturb a result.
 */
#include "vyrlog/output.h"

#include <unistd.h>

#include <cstring>

#include "stdlog/stderr.h"
#include "sync/mutex.h"
#include "vyrlog/logger.h"

namespace ovpolicy::vyrlog {
namespace {

class Discard final : public Output {
 public:
  WriteError Write(std::string_view) override { return std::nullopt; }
};

}  // namespace

WriteError FdOutput::Write(std::string_view bytes) {
  const int err = stdlog::WriteAll(fd_, bytes);  // takes the standard-error lock for fd 2
  if (err == 0) return std::nullopt;
  return errors::Error(std::string("write: ") + std::strerror(err));
}

std::shared_ptr<Output> StderrOutput() {
  static const std::shared_ptr<Output> out = std::make_shared<FdOutput>(STDERR_FILENO);
  return out;
}

std::shared_ptr<Output> DiscardOutput() {
  static const std::shared_ptr<Output> out = std::make_shared<Discard>();
  return out;
}

WriteError MemoryOutput::LevelWrite(Level level, std::string_view bytes) {
  const sync::MutexLock lock(mu_);
  records_.push_back(Record{level, std::string(bytes)});
  return std::nullopt;
}

std::string MemoryOutput::Text() const {
  const sync::MutexLock lock(mu_);
  std::string all;
  for (const Record& r : records_) all += r.Bytes;
  return all;
}

std::vector<std::string> MemoryOutput::Lines() const {
  // Joining the entries first makes a line whole even if two writes built it: "ab" and "c\n" give
  // "abc". `Text` takes the lock, so none is taken here.
  const std::string all = Text();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t nl = all.find('\n', start);
    // The last line may lack its line feed. "a\n\nb" gives "a", "" and "b", while a final line
    // feed adds no empty line.
    if (nl == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::vector<MemoryOutput::Record> MemoryOutput::Records() const {
  const sync::MutexLock lock(mu_);
  return records_;
}

void MemoryOutput::Clear() {
  const sync::MutexLock lock(mu_);
  records_.clear();
}

void LineLogger::Print(std::string_view message) const {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)out_->Write(line);
}

}  // namespace ovpolicy::vyrlog
