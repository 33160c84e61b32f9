/*
 * Drives the gpg program inside a private temporary home. The key operations all go through Run,
 * which adds the common options, the environment and an optional faked clock, and turns a failed
 * exit into an error. Operations on an existing key first resolve the user id to a fingerprint,
 * then name the key by that. The keyring in the home is the shared state: a new expiry or a
 * revocation shows in every later export.
 */
#include "internal/archive/testhelper/gpg_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "process/run.h"

namespace ovpolicy::internal::archive::testing {

namespace {

constexpr const char* kGpg = "/usr/bin/gpg";
constexpr const char* kGpgconf = "/usr/bin/gpgconf";

std::optional<errors::Error> WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // check below.
  f.close();
  if (!f) return errors::Error("cannot write " + path);
  return std::nullopt;
}

errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return errors::Error("cannot read " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

GpgHome::GpgHome() {
  // Short, so that the agent's socket path stays within the limit of a Unix socket name.
  std::string tmpl = "/tmp/ovg-XXXXXX";
  // mkdtemp fills in the X characters in place. On failure home_ stays empty, which Run reports as
  // an error on first use.
  if (::mkdtemp(tmpl.data()) != nullptr) home_ = tmpl;
}

GpgHome::~GpgHome() {
  if (home_.empty()) return;
  // gpg leaves its agent running in the background with this home, so it is ended before the
  // directory goes.
  process::SpawnOptions o{
      kGpgconf, {"--kill", "gpg-agent"}, {"GNUPGHOME=" + home_, "PATH=/usr/bin:/bin"}};
  process::RunLimits limits;
  limits.Timeout = std::chrono::seconds(30);
  (void)process::Run(o, limits);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(home_, ec);
}

errors::Result<std::string> GpgHome::Run(std::vector<std::string> args, const std::string& date) {
  if (home_.empty()) return errors::Error("no GnuPG home");
  if (::access(kGpg, X_OK) != 0) return errors::Error(std::string(kGpg) + " is not installed");
  // Loopback mode takes the passphrase from the command line, so no pinentry prompt can stall a
  // test run.
  std::vector<std::string> full = {"--batch",  "--no-tty",     "--pinentry-mode",
                                   "loopback", "--passphrase", ""};
  if (!date.empty()) {
    full.push_back("--faked-system-time");
    // The "!" freezes the faked clock. "20200110" becomes "20200110T120000!", while
    // "20200102T000000" only gains the "!".
    full.push_back(date + (date.find('T') == std::string::npos ? "T120000!" : "!"));
  }
  full.insert(full.end(), args.begin(), args.end());
  process::SpawnOptions o{kGpg, full, {"GNUPGHOME=" + home_, "PATH=/usr/bin:/bin"}};
  o.StdinMode = process::Stdin::DevNull;
  process::RunLimits limits;
  limits.Timeout = std::chrono::seconds(60);
  limits.KeepStderr = true;
  limits.MaxStdout = 16 << 20;
  auto r = process::Run(o, limits);
  if (!r.ok()) return r.error();
  if (!r.value().Succeeded()) {
    std::string what = "gpg";
    for (const std::string& a : args) what += " " + a;
    return errors::Error(what + " failed: " + r.value().Err);
  }
  return r.value().Out;
}

errors::Result<std::string> GpgHome::Fingerprint(const std::string& uid) {
  // The "=" asks gpg for an exact match of the whole user id, not a substring.
  auto out = Run({"--with-colons", "--list-keys", "=" + uid});
  if (!out.ok()) return out.error();
  std::istringstream lines(out.value());
  for (std::string line; std::getline(lines, line);) {
    // The first fpr record belongs to the primary key. From "fpr:::::::::ABCD:" the final colon is
    // dropped, and what follows the last remaining one is "ABCD".
    if (!line.starts_with("fpr:")) continue;
    line.pop_back();  // the record's final ":"
    return line.substr(line.find_last_of(':') + 1);
  }
  return errors::Error("no key for " + uid);
}

std::optional<errors::Error> GpgHome::GenKey(const std::string& uid, const std::string& date,
                                             const std::string& expires, const std::string& algo) {
  auto r = Run({"--quick-gen-key", uid, algo, "sign", expires}, date);
  return r.ok() ? std::nullopt : std::optional<errors::Error>(r.error());
}

std::optional<errors::Error> GpgHome::SetExpire(const std::string& uid, const std::string& date,
                                                const std::string& expires) {
  auto fpr = Fingerprint(uid);
  if (!fpr.ok()) return fpr.error();
  auto r = Run({"--quick-set-expire", fpr.value(), expires}, date);
  return r.ok() ? std::nullopt : std::optional<errors::Error>(r.error());
}

std::optional<errors::Error> GpgHome::Revoke(const std::string& uid) {
  auto fpr = Fingerprint(uid);
  if (!fpr.ok()) return fpr.error();
  auto cert = ReadFile(home_ + "/openpgp-revocs.d/" + fpr.value() + ".rev");
  if (!cert.ok()) return cert.error();
  // The certificate gpg made at key generation is guarded by a ":" before its armor line.
  std::string text = cert.value();
  const std::size_t at = text.find(":-----BEGIN");
  // Only the guarding colon goes, so that gpg sees an armor header; a text without the guard is
  // imported unchanged.
  if (at != std::string::npos) text.erase(at, 1);
  if (auto err = WriteFile(home_ + "/rev.asc", text)) return err;
  auto r = Run({"--import", home_ + "/rev.asc"});
  return r.ok() ? std::nullopt : std::optional<errors::Error>(r.error());
}

errors::Result<std::string> GpgHome::Armor(const std::string& uid) {
  auto fpr = Fingerprint(uid);
  if (!fpr.ok()) return fpr.error();
  return Run({"--armor", "--export", fpr.value()});
}

errors::Result<std::string> GpgHome::Sign(const std::string& uid, const std::string& data,
                                          const std::string& date) {
  auto fpr = Fingerprint(uid);
  if (!fpr.ok()) return fpr.error();
  const std::string in = home_ + "/data", out = home_ + "/data.sig";
  if (auto err = WriteFile(in, data)) return *err;
  std::error_code ec;
  // In batch mode gpg will not overwrite an existing file, so a second signature in the same home
  // would fail without this.
  std::filesystem::remove(out, ec);
  // The "!" after the fingerprint makes gpg use exactly this key rather than choose a subkey.
  auto r = Run({"--local-user", fpr.value() + "!", "--output", out, "--detach-sign", in}, date);
  if (!r.ok()) return r.error();
  return ReadFile(out);
}

}  // namespace ovpolicy::internal::archive::testing
