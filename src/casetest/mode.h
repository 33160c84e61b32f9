// The table of case modes: what a case file's `mode:` line can name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "casetest/casefile.h"

namespace ovpolicy::casetest {

/// What a mode returns: one list of lines per output section, in the order the mode declares,
/// or an error text when the case cannot be run at all (bad arguments, unusable input).
struct ModeResult {
  std::vector<std::pair<std::string, std::vector<std::string>>> outputs;
  std::optional<std::string> error;
  std::optional<std::string> skip;  // the case cannot run here: why (no outputs then)
};

/// One mode: its name, the sections it reads and the expectation sections it produces.
struct Mode {
  std::string name;
  std::string summary;                      // one line for `--list-modes`
  std::vector<std::string> inputs;          // sections the case must have
  std::vector<std::string> optionalInputs;  // sections the case may have
  std::vector<std::string> outputs;         // expectation sections, compared in this order
  std::function<ModeResult(const CaseFile&)> run;
  std::vector<std::string> optionalOutputs = {};  // produced by some cases only; after `outputs`
};

/// Adds a mode to the table; a second mode of the same name is a programming error and aborts.
void RegisterMode(Mode mode);

/// Returns the mode of this name, or null.
const Mode* FindMode(const std::string& name);

/// Returns all modes, sorted by name.
std::vector<const Mode*> AllModes();

/// Registers a mode when a static object of this type is constructed: one per mode file,
/// `const ModeRegistrar kRegistrar{Mode{...}};` in an unnamed namespace.
struct ModeRegistrar {
  /// Registers `mode`.
  explicit ModeRegistrar(Mode mode) { RegisterMode(std::move(mode)); }
};

}  // namespace ovpolicy::casetest
