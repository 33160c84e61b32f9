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
  if (!mode.run || mode.name.empty()) {
    errors::Fatal("casetest: mode \"" + mode.name + "\" registered without a name or function");
  }
  std::string name = mode.name;
  if (!Table().emplace(name, std::move(mode)).second) {
    errors::Fatal("casetest: mode \"" + name + "\" registered twice");
  }
}

std::optional<std::string> NoArgs(const CaseFile& file) {
  if (file.args.empty()) return std::nullopt;
  return "mode \"" + file.mode + "\" takes no arguments";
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
