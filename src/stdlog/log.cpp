/*
 * Builds the whole log line as one string and passes it to WriteAll in one call, which holds the
 * standard-error lock until the line is out. Print ignores the result, so a failed write goes
 * unreported.
 */
#include "stdlog/log.h"

#include <unistd.h>

#include <cstdio>

#include "stdlog/stderr.h"

namespace ovpolicy::stdlog {

std::string Timestamp(std::time_t when) {
  std::tm tm{};
  // If the time cannot be converted, the zeroed fields print as "1900/01/00 00:00:00".
  if (::localtime_r(&when, &tm) == nullptr) tm = std::tm{};
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string FormatLine(std::string_view message, std::time_t when) {
  std::string line = Timestamp(when);
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void Print(std::string_view message) {
  (void)WriteAll(STDERR_FILENO, FormatLine(message, std::time(nullptr)));
}

}  // namespace ovpolicy::stdlog
