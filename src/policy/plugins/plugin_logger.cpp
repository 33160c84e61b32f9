/*
 * Reads the level from the environment each time a logger is made, so a later change of the
 * variable does not reach the options of earlier loggers.
 */
#include "policy/plugins/plugin_logger.h"

#include <cstdlib>
#include <string>

namespace ovpolicy::policy::plugins {

vyrlog::Level LogLevel(std::string_view name) {
  std::string var(kLogLevelPrefix);
  var += name;
  const char* text = std::getenv(var.c_str());
  if (text == nullptr) return vyrlog::Level::Error;
  vyrlog::Level l = vyrlog::LevelFromString(text);
  // Text that names no level parses to NoLevel, so "loud" gives Error.
  return l == vyrlog::Level::NoLevel ? vyrlog::Level::Error : l;
}

vyrlog::LoggerPtr NewLogger(std::string_view name) {
  vyrlog::LoggerOptions opts;
  opts.Level = LogLevel(name);
  return vyrlog::New(opts);
}

}  // namespace ovpolicy::policy::plugins
