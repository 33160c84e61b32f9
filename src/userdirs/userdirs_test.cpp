/*
 * Runs the home and cache lookups over a table of environment settings, writing both variables
 * into the process environment before each row is checked.
 */
#include "userdirs/userdirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ovpolicy::userdirs {
namespace {

// No value removes the variable, while an empty string sets it to empty; the table needs both
// cases.
void Set(const char* name, const std::optional<std::string>& v) {
  if (v) {
    // The last argument lets the call replace a value left by an earlier row.
    setenv(name, v->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

TEST(UserDirsTest, HomeAndCache) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::string wantHome, wantCache;
  };
  const std::vector<Case> cases = {
      {"/home/u", std::nullopt, "/home/u", "/home/u/.cache"},
      {"/home/u", "/var/cache/u", "/home/u", "/var/cache/u"},
      {"/home/u", "relative/cache", "/home/u", "/home/u/.cache"},  // only absolute counts
      {"/home/u", "", "/home/u", "/home/u/.cache"},
      {std::nullopt, "/c", "", "/c"},
      {std::nullopt, std::nullopt, "", ""},
      {"", "rel", "", ""},
      {"rel/home", std::nullopt, "rel/home", ""},  // a relative home gives no cache directory
      {"rel/home", "/c", "rel/home", "/c"},
  };
  for (const Case& c : cases) {
    Set("HOME", c.home);
    Set("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(HomeDir(), c.wantHome);
    // An unset variable shows as "-" in the message, which tells it from an empty one.
    EXPECT_EQ(CacheDir(), c.wantCache) << c.home.value_or("-") << " " << c.xdg.value_or("-");
  }
}

}  // namespace
}  // namespace ovpolicy::userdirs
