#include "casetest/mode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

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
    std::fprintf(stderr, "casetest: mode \"%s\" registered without a name or function\n",
                 mode.name.c_str());
    std::abort();
  }
  std::string name = mode.name;
  if (!Table().emplace(name, std::move(mode)).second) {
    std::fprintf(stderr, "casetest: mode \"%s\" registered twice\n", name.c_str());
    std::abort();
  }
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
