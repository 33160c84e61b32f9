// The standard log line: local date and time, a space and the message, on standard error.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ovpolicy::stdlog {

/// Returns the local date and time of `when` as "YYYY/MM/DD hh:mm:ss".
std::string Timestamp(std::time_t when);

/// Returns the log line of `message` at `when`: the timestamp, a space, the message and a line
/// end unless the message already ends with one.
std::string FormatLine(std::string_view message, std::time_t when);

/// Writes the log line of `message` at the current time to standard error in one write.
void Print(std::string_view message);

}  // namespace ovpolicy::stdlog
