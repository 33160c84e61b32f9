// Where the multiplexer's log lines go.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "vyrlog/output.h"

// Thread-safety: a session logs from any of its threads, so a Logger is safe from any thread.
namespace ovpolicy::skeinet {

/// A line logger. The multiplexer only calls `Printf`.
class Logger {
 public:
  virtual ~Logger() = default;
  /// Logs `text` as one line.
  virtual void Print(std::string_view text) = 0;
  /// Logs one line formatted printf-style.
  virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  /// Logs `text` as one line.
  virtual void Println(std::string_view text) = 0;
};

/// A logger that formats each line and hands the text (without a line end) to `Line`.
class FormattingLogger : public Logger {
 public:
  void Print(std::string_view text) override { Line(text); }
  void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void Println(std::string_view text) override { Line(text); }

 protected:
  /// Receives one formatted line.
  virtual void Line(std::string_view text) = 0;
};

/// Returns a logger that writes each line to `out`, after the local date and time
/// ("YYYY/MM/DD hh:mm:ss ") and with an empty prefix.
std::shared_ptr<Logger> NewLineLogger(std::shared_ptr<vyrlog::Output> out);

}  // namespace ovpolicy::skeinet
