// The program's version and the `version` command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "meta/streams/streams.h"

namespace ovpolicy::version {

/// The version text, without a line end.
inline constexpr std::string_view kVersion = "0.3.0";

/// `ovpolicy version`: prints the version text and a line end on standard output.
class Command : public cli::Command {
 public:
  /// Makes the command over the process's shared streams.
  explicit Command(const meta::streams::Streams& streams) : Streams(&streams) {}

  /// The shared streams.
  const meta::streams::Streams* Streams;

  /// Returns the usage text.
  std::string Help() override;
  /// Prints the version; ignores its arguments; returns 0.
  int Run(const std::vector<std::string>& args) override;
  /// Returns the one-line summary.
  std::string Synopsis() override;
};

}  // namespace ovpolicy::version
