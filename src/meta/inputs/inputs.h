// The policy input values of the test command: input files, environment variables and flags.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "flags/flag_set.h"
#include "policy/lang/input.h"
#include "vyr/diagnostic.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::meta::inputs {

/// The environment variables whose name starts with this text define inputs.
inline constexpr std::string_view kEnvPrefix = "OVPOLICY_INPUT_";

/// Input texts by name, filled by the repeatable `input` flag ("NAME=TEXT"), in the order given.
class Values final : public flags::Value {
 public:
  /// Splits `text` at its first "=" and stores the pair; "invalid input format: %q" without one,
  /// "input %q already set" for a name given before.
  std::optional<errors::Error> Set(std::string_view text) override;
  /// The pairs as "NAME=TEXT" joined by ",", in the order given.
  std::string String() const override;
  /// The pairs in the order given.
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

/// Input-file paths, filled by the repeatable `input-file` flag, in the order given.
class Files final : public flags::Value {
 public:
  /// Adds `path`; "input file %q already set" for a path given before (compared exactly).
  std::optional<errors::Error> Set(std::string_view path) override;
  /// The paths joined by ",", in the order given.
  std::string String() const override;
  /// The paths in the order given.
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
};

/// Inputs by name, as the engine resolves them against the declared inputs.
using PolicyInputs = std::map<std::string, std::shared_ptr<const policy::lang::Input>>;

/// What `Inputs::ToPolicyOpts` returns.
struct PolicyOptsResult {
  PolicyInputs Inputs;
  vyr::Diagnostics Diags;
};

/// The values of the `input` and `input-file` flags.
struct Inputs {
  inputs::Values Values;
  inputs::Files Files;

  /// Builds the inputs: the input files first, in command-line order (native syntax whatever the
  /// name, through `parser` so they join its file map; attributes only, evaluated without
  /// variables or functions; a name defined again is "Duplicate input definition" and the
  /// earlier value stays), then each `env` entry "OVPOLICY_INPUT_NAME=TEXT", then the flags; a
  /// later source replaces an earlier one's value. `env` holds "NAME=VALUE" entries; one
  /// without "=" is ignored.
  PolicyOptsResult ToPolicyOpts(vyr::vyrparse::Parser& parser,
                                std::span<const std::string> env) const;
};

/// Defines the flags `input` and `input-file` on `set`, bound to the returned, empty inputs.
std::shared_ptr<Inputs> Flags(flags::FlagSet& set);

/// A copy of the process environment as "NAME=VALUE" entries. Take it once, on the command's
/// thread, before other threads start.
std::vector<std::string> ProcessEnvironment();

}  // namespace ovpolicy::meta::inputs
