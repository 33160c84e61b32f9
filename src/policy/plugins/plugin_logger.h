// The logger of one policy plugin, at the level its environment variable names.
#pragma once

#include <string_view>

#include "vyrlog/level.h"
#include "vyrlog/logger.h"

// Thread-safety: a plugin logger is safe from any thread.
namespace ovpolicy::policy::plugins {

/// The prefix of the variable that sets a plugin's log level; the plugin's name follows it.
inline constexpr std::string_view kLogLevelPrefix = "OV_POLICY_LOG_LEVEL_";

/// The level `OV_POLICY_LOG_LEVEL_<name>` names; error when it is unset or names no level.
vyrlog::Level LogLevel(std::string_view name);

/// A logger without a name writing to standard error at `LogLevel(name)`.
vyrlog::LoggerPtr NewLogger(std::string_view name);

}  // namespace ovpolicy::policy::plugins
