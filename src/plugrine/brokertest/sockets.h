// The TCP listeners of this process, for tests that show a road opens no port.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace ovpolicy::plugrine::brokertest {

/// The number of this process's descriptors that are listening TCP sockets (IPv4 or IPv6),
/// -1 when /proc cannot be read.
inline int ListeningTCPSockets() {
  std::set<std::string> ours;  // socket inodes of our descriptors
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    char target[64] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    const std::string link(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (link.rfind("socket:[", 0) == 0) ours.insert(link.substr(8, link.size() - 9));
  }
  ::closedir(dir);
  int count = 0;
  bool read = false;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    if (!in) continue;
    read = true;
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream f(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (st == "0A" && ours.count(inode) > 0) ++count;
    }
  }
  return read ? count : -1;
}

}  // namespace ovpolicy::plugrine::brokertest
