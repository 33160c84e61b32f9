// The table of case modes: what a case file's `mode:` line can name.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "casetest/casefile.h"

namespace ovpolicy::casetest {

/// What a mode returns: one list of lines per output section, in the order the mode declares,
/// or an error text when the case cannot be run at all (bad arguments, unusable input).
struct ModeResult {
  std::vector<std::pair<std::string, std::vector<std::string>>> Outputs;
  std::optional<std::string> Error;
  std::optional<std::string> Skip;  // the case cannot run here: why (no outputs then)
};

/// A result that says the case cannot be run: `text` is the reason.
inline ModeResult ModeError(std::string text) {
  ModeResult res;
  res.Error = std::move(text);
  return res;
}

/// The error of a mode that takes no arguments when the case gives some.
std::optional<std::string> NoArgs(const CaseFile& file);

/// One mode: its name, the sections it reads and the expectation sections it produces.
struct Mode {
  std::string Name;
  std::string Summary;                      // one line for `--list-modes`
  std::vector<std::string> Inputs;          // sections the case must have
  std::vector<std::string> OptionalInputs;  // sections the case may have
  std::vector<std::string> Outputs;         // expectation sections, compared in this order
  std::function<ModeResult(const CaseFile&)> Run;
  std::vector<std::string> OptionalOutputs = {};  // produced by some cases only; after `outputs`
};

/// Adds a mode to the table; a second mode of the same name is a programming error and aborts.
void RegisterMode(Mode mode);

/// Returns the mode of this name, or null.
const Mode* FindMode(const std::string& name);

/// Returns all modes, sorted by name.
std::vector<const Mode*> AllModes();

/// Registers the modes of one file when a static object of this type is constructed:
/// `const ModeTable kModes{{Mode{...}, Mode{...}}};` in an unnamed namespace.
struct ModeTable {
  /// Registers each of `modes`.
  ModeTable(std::initializer_list<Mode> modes) {
    for (const Mode& m : modes) RegisterMode(m);
  }
  /// Registers `toMode(row)` for each row of a mode family's table.
  template <class Rows, class ToMode>
  ModeTable(const Rows& rows, ToMode toMode) {
    for (const auto& row : rows) RegisterMode(toMode(row));
  }
};

}  // namespace ovpolicy::casetest
