// The completion engine: turns a shell's command line into the candidate words for its last word.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Thread-safety: plain values and functions of their arguments (RequestFromEnvironment reads the
// environment); safe from any thread.
namespace ovpolicy::cli::complete {

/// The words of the line being completed, the program name left out.
struct Args {
  std::vector<std::string> All;        // every word, the one being completed last
  std::vector<std::string> Completed;  // the words before the last
  std::string Last;                    // the word being completed (may be empty)
  std::string LastCompleted;           // the word before it, or empty
};

/// Gives the candidates for the word being completed; an empty predictor offers nothing.
using Predictor = std::function<std::vector<std::string>(const Args&)>;

/// Flags by name, written with their dashes, each with the predictor of its value.
using Flags = std::map<std::string, Predictor>;

/// One level of the completion tree.
struct Command {
  std::map<std::string, Command> Sub;  // command words one level down, in byte order
  complete::Flags Flags;               // flags of this command
  complete::Flags GlobalFlags;         // flags offered for every command (used at the root)
  Predictor Args;                      // positional arguments
};

/// A completion request as the shells' "complete -C" hook passes it.
struct Request {
  std::string Line;                  // COMP_LINE
  std::optional<std::string> Point;  // COMP_POINT, when set
  bool Debug = false;                // COMP_DEBUG is set
};

/// Returns the request of the process environment: present when COMP_LINE is set and not empty.
std::optional<Request> RequestFromEnvironment();

/// What a request gets: the candidates, one per output line, and the trace messages.
struct Answer {
  std::vector<std::string> Candidates;
  std::vector<std::string> Trace;  // filled only for a request with Debug
};

/// Splits a command line into the engine's words: at white space, an empty last word when the
/// line ends in white space, the last word further split at each "=".
Args ParseArgs(const std::string& line);

/// Answers `request` from the tree rooted at `root`.
Answer Complete(const Command& root, const Request& request);

}  // namespace ovpolicy::cli::complete
