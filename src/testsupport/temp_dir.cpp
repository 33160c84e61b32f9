/*
 * Creates and removes test directories, and switches the process's working directory for a scope.
 * Each constructor acquires something its destructor gives back: a directory tree, or a descriptor
 * of the old working directory.
 */
#include "testsupport/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "errors/fatal.h"

namespace ovpolicy::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix, const std::string& parent) {
  std::error_code ec;
  const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
  if (ec) errors::Fatal("testsupport: no temporary directory: " + ec.message());
  // mkdtemp overwrites the six X's in place, so the template must be a writable buffer; afterwards
  // it holds the final path.
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    errors::Fatal("testsupport: cannot make " + tmpl + ": " + std::strerror(errno));
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // When chdir fails, the descriptor stays open and the destructor still goes back through it,
  // which changes nothing.
  if (previous_ < 0 || ::chdir(dir.c_str()) != 0) return;
  std::error_code ec;
  cwd_ = fs::current_path(ec).string();
  ok_ = !ec;
}

ScopedChdir::~ScopedChdir() {
  if (previous_ < 0) return;
  // The rest of the test run cannot go on in the wrong directory.
  if (::fchdir(previous_) != 0)
    errors::Fatal("testsupport: cannot return to the previous directory");
  ::close(previous_);
}

}  // namespace ovpolicy::testsupport
