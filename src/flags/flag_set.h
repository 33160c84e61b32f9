// A named set of command-line flags: text flags and repeatable value flags.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace ovpolicy::flags {

/// A flag value that parses its own text: each occurrence of the flag on the command line calls
/// `Set` once, so a value may collect repeated occurrences.
class Value {
 public:
  virtual ~Value() = default;
  /// Takes one occurrence's text; an error rejects it and ends the parse.
  virtual std::optional<errors::Error> Set(std::string_view text) = 0;
  /// The value's current text form; its form at definition time is the default shown in usage.
  virtual std::string String() const = 0;
};

/// A set of flags under one name (the command's), parsed from an argument list. A flag is given
/// with one or two dashes, its value after "=" or in the next argument; parsing stops at the
/// first argument that is not a flag (or is "-") and after "--". Errors are returned, never
/// fatal; the set also writes the error and its usage listing to standard error. One thread at a
/// time; define every flag before `Parse`.
class FlagSet {
 public:
  /// An empty set named `name` (the name in "Usage of NAME:").
  explicit FlagSet(std::string name);

  /// Defines a text flag with a default and returns its storage, which `Parse` fills; the last
  /// occurrence wins. Defining a name twice aborts.
  std::shared_ptr<const std::string> String(std::string name, std::string value, std::string usage);
  /// Defines a flag whose occurrences go to `value`. Defining a name twice aborts.
  void Var(std::shared_ptr<Value> value, std::string name, std::string usage);

  /// Parses `args` (without the program or command name). On an error the message and the usage
  /// listing are written to the output and the error is returned; the flags keep what was set
  /// before it.
  std::optional<errors::Error> Parse(const std::vector<std::string>& args);

  /// The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  /// Reports whether `Parse` has been called.
  bool Parsed() const { return parsed_; }
  /// The set's name.
  const std::string& Name() const { return name_; }

  /// The usage listing: "Usage of NAME:" and one entry per flag in name order.
  std::string Usage() const;
  /// Sends the error and usage text to `fd` instead of standard error (2).
  void SetOutput(int fd) { outputFd_ = fd; }

 private:
  struct Flag {
    std::string Usage;
    std::string DefaultValue;
    std::shared_ptr<flags::Value> Value;
  };

  // Defines `name`; aborts on a second definition.
  void Define(std::string name, std::string usage, std::shared_ptr<Value> value);
  // Parses the flag at args[i] (and its value); advances i. Returns an error, or sets `done`.
  std::optional<errors::Error> ParseOne(const std::vector<std::string>& args, std::size_t& i,
                                        bool& done);
  // Writes the error text and usage to the output; returns the error.
  errors::Error Fail(std::string message) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> args_;
  bool parsed_ = false;
  int outputFd_ = 2;
};

}  // namespace ovpolicy::flags
