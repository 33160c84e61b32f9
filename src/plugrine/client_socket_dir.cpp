/*
 * Turns a decimal id or a group name into a gid, then changes the path's group and after that its
 * mode, stopping at the first failure.
 */
#include "plugrine/client_socket_dir.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "plugrine/decimal.h"
#include "unicode/quote.h"

namespace ovpolicy::plugrine {
namespace {

// The id of the group named `name`, or the lookup's failure.
errors::Result<gid_t> LookupGroup(const std::string& name) {
  std::vector<char> buf(16384);
  group g{};
  group* found = nullptr;
  int rc = 0;
  // ERANGE means that the entry did not fit: the buffer doubles from 16 KiB up to 16 MiB before
  // giving up.
  while ((rc = getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 24)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return errors::Error("group: lookup groupname " + name + ": " + std::strerror(rc));
  // A return of 0 without an entry means that no such group exists.
  if (found == nullptr) return errors::Error("group: unknown group " + name);
  return found->gr_gid;
}

}  // namespace

std::optional<errors::Error> SetGroupWritable(const std::string& path, const std::string& group,
                                              mode_t mode) {
  gid_t gid = 0;
  auto numeric = ParseDecimal(group);
  // 0xffffffff is excluded because chown takes it as -1, "leave the group alone"; it is looked up
  // as a name instead.
  if (numeric.ok() && numeric.value() >= 0 && numeric.value() <= 0xfffffffeLL) {
    gid = static_cast<gid_t>(numeric.value());
  } else {
    auto looked = LookupGroup(group);
    if (!looked.ok()) {
      return errors::Error(
          "failed to find gid from " + unicode::Quote(group) + ": " + looked.error().Message(),
          looked.error());
    }
    gid = looked.value();
  }
  // The uid of -1 keeps the owner. The mode comes second because chown may clear set-id bits.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    return errors::Error("chown " + path + ": " + std::strerror(errno));
  }
  if (::chmod(path.c_str(), mode) != 0) {
    return errors::Error("chmod " + path + ": " + std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine
