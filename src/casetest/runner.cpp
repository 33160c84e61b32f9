/*
 * Runs case files and compares what each mode answers with the expectations stored in the file.
 * The command line is parsed into options, each path is expanded to a sorted list of files, and
 * each file's bytes go through a single-case check that returns an outcome without writing
 * anything. The caller alone prints, counts and replaces files. Checks of the case's form come
 * before the mode runs, and checks of the mode's answer come before any comparison, so later steps
 * can rely on them.
 */
#include "casetest/runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "casetest/casefile.h"
#include "casetest/diff.h"
#include "casetest/mode.h"
#include "casetest/watchdog.h"

namespace ovpolicy::casetest {

namespace fs = std::filesystem;

namespace {

// How long one case may run: a case still running then has hung. Working cases take seconds at
// most; a run of the program within a case has a tighter bound of its own.
constexpr std::chrono::minutes kCaseBound{3};

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

CaseOutcome Fail(std::string report) {
  CaseOutcome o;
  o.Report = std::move(report);
  return o;
}

}  // namespace

// Stops at the first problem of form, but collects all differing sections into one report. With
// update set, only differing or missing expectations are forgiven: a parse error, an unknown mode,
// a missing input or a mode error still fails.
CaseOutcome RunCase(const std::string& path, std::string_view bytes, bool update) {
  ParseResult parsed = ParseCaseFile(bytes, path);
  if (parsed.Error) return Fail(path + ":" + *parsed.Error + "\n");
  const CaseFile& file = parsed.File;

  const Mode* mode = FindMode(file.Mode);
  if (mode == nullptr) {
    std::string known;
    for (const Mode* m : AllModes()) known += (known.empty() ? "" : ", ") + m->Name;
    return Fail(path + ": unknown mode \"" + file.Mode + "\" (known: " + known + ")\n");
  }
  // Each section must be declared by the mode as an input or output, so a misspelt name fails
  // instead of being ignored.
  for (const Section& s : file.Sections) {
    const bool input = Contains(mode->Inputs, s.Name) || Contains(mode->OptionalInputs, s.Name);
    const bool output = Contains(mode->Outputs, s.Name) || Contains(mode->OptionalOutputs, s.Name);
    if (!input && !output) {
      return Fail(path + ":" + std::to_string(s.Line) + ": section \"" + s.Name +
                  "\" is not used by mode \"" + mode->Name + "\"\n");
    }
    // Options are for inputs only; an expectation that carries one is refused.
    if (output && (s.Noeol || s.Escaped)) {
      return Fail(path + ":" + std::to_string(s.Line) + ": expectation section \"" + s.Name +
                  "\" takes no options\n");
    }
  }
  for (const std::string& name : mode->Inputs) {
    if (file.Find(name) == nullptr) {
      return Fail(path + ": mode \"" + mode->Name + "\" needs a section \"" + name + "\"\n");
    }
  }

  ModeResult result;
  // A standard exception becomes this case's failure, so the remaining cases still run.
  try {
    result = mode->Run(file);
  } catch (const std::exception& e) {
    return Fail(path + ": mode \"" + mode->Name + "\" threw: " + e.what() + "\n");
  }
  if (result.Error) return Fail(path + ": " + *result.Error + "\n");
  // A skip counts as passed here and returns before any comparison, so even wrong expectations
  // don't matter; the caller tells the two apart by Skipped.
  if (result.Skip) {
    CaseOutcome skipped;
    skipped.Passed = true;
    skipped.Skipped = result.Skip;
    return skipped;
  }

  // The mode must answer exactly the outputs it declares, with lines that fit the format.
  std::vector<std::string> answered;
  for (const auto& [name, lines] : result.Outputs) {
    if ((!Contains(mode->Outputs, name) && !Contains(mode->OptionalOutputs, name)) ||
        Contains(answered, name)) {
      return Fail(path + ": mode \"" + mode->Name +
                  "\" produced an undeclared or repeated output \"" + name + "\"\n");
    }
    answered.push_back(name);
    for (const std::string& line : lines) {
      // A line holding a line feed would read back as two lines, and one starting with "--- "
      // would look like a section header.
      if (line.find('\n') != std::string::npos || line.rfind("--- ", 0) == 0) {
        return Fail(path + ": mode \"" + mode->Name +
                    "\" produced an output line that cannot be "
                    "written in a case file\n");
      }
    }
  }
  for (const std::string& name : mode->Outputs) {
    if (!Contains(answered, name)) {
      return Fail(path + ": mode \"" + mode->Name + "\" did not produce output \"" + name + "\"\n");
    }
  }

  // An expectation for an optional output that the mode did not give would never be compared, so
  // it is reported here instead of going unnoticed.
  for (const std::string& name : mode->OptionalOutputs) {
    if (!Contains(answered, name) && file.Find(name) != nullptr) {
      return Fail(path + ": mode \"" + mode->Name + "\" gives no output \"" + name +
                  "\" for this case; remove the section\n");
    }
  }

  std::string report;
  std::vector<std::pair<std::string, std::vector<std::string>>> changed;
  // Comparison follows the order in which the mode declares its outputs, not the order in which it
  // answered them.
  std::vector<std::string> compared = mode->Outputs;
  for (const std::string& name : mode->OptionalOutputs) {
    if (Contains(answered, name)) compared.push_back(name);
  }
  for (const std::string& name : compared) {
    // The search can't miss: required outputs were checked above, and optional ones are listed
    // only when answered.
    const auto it = std::find_if(result.Outputs.begin(), result.Outputs.end(),
                                 [&](const auto& o) { return o.first == name; });
    // Trailing empty lines are dropped, so an answer of "OK" and "" equals "OK"; empty lines
    // further up still count.
    std::vector<std::string> actual = it->second;
    while (!actual.empty() && actual.back().empty()) actual.pop_back();  // as for expectations
    const Section* section = file.Find(name);
    std::vector<std::string> expected;
    if (section != nullptr) expected = ExpectationLines(section->Content);
    // A missing section fails even if the actual output is empty, because an absent expectation is
    // not the same as an empty one.
    if (section != nullptr && expected == actual) continue;
    changed.emplace_back(name, actual);
    if (section == nullptr) {
      report += path + ": missing section \"" + name + "\"\n";
    } else {
      report += path + ":" + std::to_string(section->Line) + ": section \"" + name + "\" differs\n";
    }
    report += UnifiedDiff(expected, actual, path + " (" + name + ", expected)",
                          path + " (" + name + ", actual)");
  }
  CaseOutcome outcome;
  if (changed.empty()) {
    outcome.Passed = true;
    return outcome;
  }
  if (update) {
    outcome.Passed = true;
    outcome.Rewritten = RewriteCaseFile(file, changed);
    return outcome;
  }
  outcome.Report = report;
  return outcome;
}

// A path that can't be used counts as one failure and the run goes on with the next one.
int RunCases(const RunOptions& options, std::ostream& out) {
  std::size_t passed = 0, failed = 0, skipped = 0, updated = 0;
  const auto failPath = [&](const std::string& text) {
    out << "FAIL " << text;
    ++failed;
  };
  CaseWatchdog watchdog(kCaseBound);
  for (const std::string& root : options.Paths) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
      // The error-code forms keep the iterator from throwing. An error midway fails the whole
      // directory, and files already found in it are not run.
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".case") files.push_back(it->path());
      }
      if (ec) {
        failPath(root + ": cannot list the directory: " + ec.message() + "\n");
        continue;
      }
      if (files.empty()) {
        failPath(root + ": no .case files found\n");
        continue;
      }
      // Directory iteration has no fixed order; sorting makes the report repeatable.
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(root, ec)) {
      files.push_back(root);
    } else {
      failPath(root + ": no such file or directory\n");
      continue;
    }

    for (const fs::path& p : files) {
      const std::string path = p.string();
      std::ifstream in(p, std::ios::binary);
      if (!in) {
        failPath(path + ": cannot read the file\n");
        continue;
      }
      // The extra parentheses around the first iterator keep this from being parsed as a function
      // declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      // The time bound covers RunCase only, not reading or rewriting the file.
      watchdog.Arm(path);
      CaseOutcome o = RunCase(path, bytes, options.Update);
      watchdog.Disarm();
      if (!o.Passed) {
        failPath(o.Report);
        continue;
      }
      // Failure is tested first, then the skip, since a skipped case also has Passed set; it must
      // not reach the passed count.
      if (o.Skipped) {
        out << "SKIP " << path << ": " << *o.Skipped << "\n";
        ++skipped;
        continue;
      }
      if (!o.Rewritten.empty() && o.Rewritten != bytes) {
        const fs::path tmp = p.string() + ".tmp";
        {
          // The new bytes go to a neighbouring ".tmp" file, and the inner block closes the stream
          // before the rename.
          std::ofstream w(tmp, std::ios::binary | std::ios::trunc);
          w << o.Rewritten;
          if (!w) {
            failPath(path + ": cannot write the updated file\n");
            continue;
          }
        }
        fs::rename(tmp, p, ec);
        if (ec) {
          failPath(path + ": cannot replace the file: " + ec.message() + "\n");
          continue;
        }
        out << "UPDATED " << path << "\n";
        ++updated;
      } else if (options.Verbose) {
        out << "PASS " << path << "\n";
      }
      // An updated case is counted here too, so one rewritten and one matching case give "1
      // updated" and "2 passed".
      ++passed;
    }
  }
  if (options.Update) out << updated << " updated\n";
  out << passed << " passed, " << failed << " failed";
  if (skipped > 0) out << ", " << skipped << " skipped";
  out << "\n";
  return failed == 0 ? 0 : 1;
}

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
         std::string_view program) {
  const std::string usage =
      "usage: " + std::string(program) + " [--update] [-v] [--list-modes] PATH...\n";
  RunOptions options;
  bool listModes = false;
  bool flags = true;
  for (const std::string& a : args) {
    // After "--" every argument is a path, even one that starts with a dash.
    if (flags && a == "--") {
      flags = false;
    } else if (flags && a == "--update") {
      options.Update = true;
    } else if (flags && (a == "-v" || a == "--verbose")) {
      options.Verbose = true;
    } else if (flags && a == "--list-modes") {
      listModes = true;
    } else if (flags && (a == "-h" || a == "--help")) {
      out << usage
          << "Runs the *.case files found in each directory PATH (recursively) or named by PATH.\n";
      // Arguments are handled from left to right, so help wins over an unknown flag only when it
      // comes first.
      return 0;
    } else if (flags && a.size() > 1 && a[0] == '-') {
      err << program << ": unknown flag " << a << "\n";
      return 2;
    } else {
      options.Paths.push_back(a);
    }
  }
  // Listing the modes ends the run only when no path was given; otherwise the cases run after the
  // list.
  if (listModes) {
    for (const Mode* m : AllModes()) out << m->Name << "\t" << m->Summary << "\n";
    if (options.Paths.empty()) return 0;
  }
  if (options.Paths.empty()) {
    err << usage;
    return 2;
  }
  return RunCases(options, out);
}

}  // namespace ovpolicy::casetest
