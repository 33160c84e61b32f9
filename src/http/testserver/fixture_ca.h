// A certificate authority made at test time, and a server certificate it signed.
#pragma once

#include <string>

namespace ovpolicy::http::testserver {

/// PEM files in memory, named by /proc/PID/fd paths that this process and its children can
/// open: the CA certificate, and a certificate for 127.0.0.1 and localhost with its key. Made
/// once per process; the files live until it exits and leave nothing behind on disk.
/// Thread-safety: `Get` may be called from any thread; the record is immutable.
struct FixtureCa {
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;

  /// The process's fixture CA; aborts the test program when OpenSSL fails.
  static const FixtureCa& Get();
};

}  // namespace ovpolicy::http::testserver
