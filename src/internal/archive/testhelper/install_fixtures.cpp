/*
 * Gives tests plain file helpers and a gpg wrapper that reports errors as test failures. Each Gpg
 * method forwards to the GpgHome it owns and checks the outcome with a non-fatal EXPECT, so the
 * calling test runs on after a failure; Armor and Sign then hand back an empty string.
 */
#include "internal/archive/testhelper/install_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovpolicy::internal::archive::testing {

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  // A fatal assertion leaves only this function, not the test that called it.
  ASSERT_TRUE(f.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    // is_directory follows links, so the second check keeps a link to a directory listed without a
    // slash.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory iteration has no fixed order; sorting makes results comparable.
  std::sort(out.begin(), out.end());
  return out;
}

void Gpg::GenKey(const std::string& uid, const std::string& date, const std::string& expires,
                 const std::string& algo) {
  auto err = home_.GenKey(uid, date, expires, algo);
  // The message is evaluated only when the check fails, which is when err holds a value.
  EXPECT_FALSE(err) << err->Message();
}

void Gpg::SetExpire(const std::string& uid, const std::string& date, const std::string& expires) {
  auto err = home_.SetExpire(uid, date, expires);
  EXPECT_FALSE(err) << err->Message();
}

void Gpg::Revoke(const std::string& uid) {
  auto err = home_.Revoke(uid);
  EXPECT_FALSE(err) << err->Message();
}

std::string Gpg::Armor(const std::string& uid) {
  auto r = home_.Armor(uid);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? r.value() : "";
}

std::string Gpg::Sign(const std::string& uid, const std::string& data, const std::string& date) {
  auto r = home_.Sign(uid, data, date);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? r.value() : "";
}

}  // namespace ovpolicy::internal::archive::testing
