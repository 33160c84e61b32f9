/*
 * Keeps the table of case modes for the whole process, keyed by name. RegisterMode fills it, and
 * FindMode and AllModes hand out pointers into it, which stay valid as more modes are added
 * because map nodes do not move.
 */
#include "casetest/mode.h"

#include <algorithm>
#include <map>

#include "errors/fatal.h"

namespace ovpolicy::casetest {

namespace {

// Built on first use, so registrars in any translation unit may run in any order.
std::map<std::string, Mode>& Table() {
  static std::map<std::string, Mode> table;
  return table;
}

}  // namespace

void RegisterMode(Mode mode) {
  if (!mode.Run || mode.Name.empty()) {
    errors::Fatal("casetest: mode \"" + mode.Name + "\" registered without a name or function");
  }
  // Copied first, because mode is moved from in the next statement and the message still needs the
  // name.
  std::string name = mode.Name;
  if (!Table().emplace(name, std::move(mode)).second) {
    errors::Fatal("casetest: mode \"" + name + "\" registered twice");
  }
}

std::optional<std::string> NoArgs(const CaseFile& file) {
  if (file.Args.empty()) return std::nullopt;
  return "mode \"" + file.Mode + "\" takes no arguments";
}

const Mode* FindMode(const std::string& name) {
  const auto it = Table().find(name);
  return it == Table().end() ? nullptr : &it->second;
}

std::vector<const Mode*> AllModes() {
  std::vector<const Mode*> out;
  for (const auto& [name, mode] : Table()) out.push_back(&mode);
  return out;
}

}  // namespace ovpolicy::casetest
