/*
 * Hands a path to a group and then sets its mode, taking the group as a number if it reads as one
 * and looking it up by name otherwise.
 */
#include "plugrine/group_writable.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace ovpolicy::plugrine {

namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<gid_t> Decimal(const std::string& s) {
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits that fit: "12x" and "-5" give nothing and are then looked up as
  // group names.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v > static_cast<gid_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<gid_t>(v);
}

}  // namespace

std::optional<errors::Error> setGroupWritable(const std::string& path, const std::string& group,
                                              mode_t mode) {
  gid_t gid = 0;
  if (auto n = Decimal(group)) {
    gid = *n;
  } else {
    std::vector<char> buf(16384);
    struct group g{};
    struct group* found = nullptr;
    const int rc = ::getgrnam_r(group.c_str(), &g, buf.data(), buf.size(), &found);
    if (found == nullptr) {
      const std::string why = rc != 0 ? std::strerror(rc) : "group: unknown group " + group;
      return errors::Error("failed to find gid from " + Quote(group) + ": " + why,
                           errors::Error(why));
    }
    gid = g.gr_gid;
  }
  // A uid of -1 leaves the owner alone. The group changes before the mode, so the new permissions
  // are never granted to the old group; if chmod fails, the new group stays.
  if (::chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    return errors::Error("chown " + path + ": " + std::strerror(errno));
  }
  if (::chmod(path.c_str(), mode) != 0) {
    return errors::Error("chmod " + path + ": " + std::strerror(errno));
  }
  return std::nullopt;
}

}  // namespace ovpolicy::plugrine
