/*
 * Gives tests their files, temporary directories and OpenPGP keys, the last by running the real
 * gpg program. Every gpg command goes through Gpg::Run with GNUPGHOME set to the fixture's own
 * directory, so the user's keyring is never touched. Keys are named by user id; SetExpire and
 * Revoke first look up the fingerprint, so GenKey must have run for that id. A failed command is
 * recorded as a test failure, but the helper carries on with whatever output there was.
 */
#include "internal/providerschema/install_fixtures_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "process/run.h"

namespace ovpolicy::internal::providerschema::testing {

namespace {

std::string FindGpg() {
  for (const char* p : {"/usr/bin/gpg", "/bin/gpg"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

}  // namespace

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  // ASSERT leaves just this function, so the caller goes on after a failed write with the failure
  // recorded.
  ASSERT_TRUE(f.good()) << path;
}

// A file that can't be opened reads as an empty string, with no failure reported.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  // With an error code, a missing or unreadable directory ends the walk instead of throwing, and
  // the entries found so far are returned.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    // A link to a directory gets no slash, which tells it apart from a real one; the walk doesn't
    // descend into it either.
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  // Directory order is unspecified, so sorting is what makes two listings comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
  // buffer.
  std::string tmpl = "/tmp/ovi30-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Gpg::Gpg() = default;

Gpg::~Gpg() {
  // gpg leaves an agent running for its home directory. It is stopped in the destructor body
  // because home_ is destroyed only after that.
  process::SpawnOptions o{"/usr/bin/gpgconf", {"--kill", "gpg-agent"}, {"GNUPGHOME=" + home_.path()}};
  (void)process::Run(o, {});
}

std::string Gpg::Run(std::vector<std::string> args, const std::string& date) {
  std::vector<std::string> full = {"--batch", "--no-tty", "--pinentry-mode", "loopback", "--passphrase", ""};
  if (!date.empty()) {
    full.push_back("--faked-system-time");
    // A bare day is set to noon and the "!" freezes gpg's clock: "20240102" becomes
    // "20240102T120000!". A date that already has a "T" just gets the "!".
    full.push_back(date + (date.find('T') == std::string::npos ? "T120000!" : "!"));
  }
  full.insert(full.end(), args.begin(), args.end());
  process::SpawnOptions o{FindGpg(), full, {"GNUPGHOME=" + home_.path(), "PATH=/usr/bin:/bin"}};
  o.stdinMode = process::Stdin::DevNull;
  process::RunLimits limits;
  limits.timeout = std::chrono::seconds(60);
  limits.keepStderr = true;
  limits.maxStdout = 16 << 20;
  auto r = process::Run(o, limits);
  // EXPECT is used because ASSERT can't return from a function with a result. The kept standard
  // error becomes the failure text.
  EXPECT_TRUE(r.ok() && r.value().Succeeded()) << (r.ok() ? r.value().err : r.error().Message());
  return r.ok() ? r.value().out : "";
}

void Gpg::GenKey(const std::string& uid, const std::string& date, const std::string& expires) {
  Run({"--quick-gen-key", uid, "ed25519", "sign", expires}, date);
}

void Gpg::SetExpire(const std::string& uid, const std::string& date, const std::string& expires) {
  // The first "fpr" record belongs to the primary key, so the loop stops there.
  const std::string out = Run({"--with-colons", "--list-keys", uid});
  std::string fpr;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fpr:")) {
      // The record ends in a colon, which is cut so that the last field is the fingerprint:
      // "fpr:::::::::AB12:" loses its final colon, and what follows the last one left is "AB12".
      fpr = line.substr(0, line.size() - 1);
      fpr = fpr.substr(fpr.find_last_of(':') + 1);
      break;
    }
  }
  Run({"--quick-set-expire", fpr, expires}, date);
}

void Gpg::Revoke(const std::string& uid) {
  const std::string out = Run({"--with-colons", "--list-keys", uid});
  std::string fpr;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("fpr:")) {
      fpr = line.substr(0, line.size() - 1);
      fpr = fpr.substr(fpr.find_last_of(':') + 1);
      break;
    }
  }
  // The revocation certificate gpg made at key generation, imported after its guard line.
  std::string cert = ReadFile(home_.path() + "/openpgp-revocs.d/" + fpr + ".rev");
  // gpg puts a colon before the armor header so the certificate can't be imported by accident;
  // removing that one character makes it usable.
  const std::size_t at = cert.find(":-----BEGIN");
  if (at != std::string::npos) cert.erase(at, 1);
  WriteFile(home_.path() + "/rev.asc", cert);
  Run({"--import", home_.path() + "/rev.asc"});
}

std::string Gpg::Armor(const std::string& uid) { return Run({"--armor", "--export", uid}); }

std::string Gpg::Sign(const std::string& uid, const std::string& data, const std::string& date) {
  const std::string in = home_.path() + "/data", out = home_.path() + "/data.sig";
  WriteFile(in, data);
  // In batch mode gpg refuses to overwrite an existing output file, so a second signature would
  // fail without this.
  std::filesystem::remove(out);
  Run({"--local-user", uid, "--output", out, "--detach-sign", in}, date);
  return ReadFile(out);
}

}  // namespace ovpolicy::internal::providerschema::testing
