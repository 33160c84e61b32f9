/*
 * Formats a printf-style call into one piece of text and passes it to `Line`; the logger made here
 * stamps that text with the current time and writes it to an output it shares with its creator.
 */
#include "skeinet/logger.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "stdlog/log.h"

namespace ovpolicy::skeinet {

void FormattingLogger::Printf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  // The first `vsnprintf` uses up `args`, so a second pass needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A formatting failure drops the line.
  if (n < 0) {
    va_end(again);
    return;
  }
  // `n` leaves out the terminating zero: 255 characters fit in `small`, 256 do not.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    Line(std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, again);
  va_end(again);
  Line(std::string_view(big.data(), static_cast<size_t>(n)));
}

namespace {

class LineLogger final : public FormattingLogger {
 public:
  explicit LineLogger(std::shared_ptr<vyrlog::Output> out) : out_(std::move(out)) {}

 protected:
  // The write's result is dropped, so callers do not learn of a failed log write.
  void Line(std::string_view text) override {
    (void)out_->Write(stdlog::FormatLine(text, std::time(nullptr)));
  }

 private:
  std::shared_ptr<vyrlog::Output> out_;
};

}  // namespace

std::shared_ptr<Logger> NewLineLogger(std::shared_ptr<vyrlog::Output> out) {
  return std::make_shared<LineLogger>(std::move(out));
}

}  // namespace ovpolicy::skeinet
