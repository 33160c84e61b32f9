/*
 * Makes temporary directories, enters them and fills them for a case. Each class builds on the one
 * before, and failures are kept as state or error text for the caller to check. Leaving happens in
 * reverse order of entering.
 */
#include "casetest/ov/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "casetest/ov/home_tree.h"
#include "errors/fatal.h"

namespace ovpolicy::casetest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code ec;
  // mkdtemp overwrites the X characters in place, so the template must be a writable string.
  std::string tmpl = (fs::temp_directory_path(ec) / "ov_casetest.XXXXXX").string();
  if (!ec && ::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& dir)
    : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (previous_ < 0 || ::chdir(dir.c_str()) != 0) return;
  std::error_code ec;
  cwd_ = fs::current_path(ec).string();
  ok_ = !ec;
}

ScopedChdir::~ScopedChdir() {
  if (previous_ < 0) return;
  // The runner cannot go on in the wrong directory.
  if (::fchdir(previous_) != 0) errors::Fatal("casetest: cannot return to the previous directory");
  ::close(previous_);
}

EnteredTempDir::EnteredTempDir() {
  if (dir_.Path().empty()) {
    error_ = "cannot make a temporary directory";
    return;
  }
  // chdir_ is declared after dir_ and so destroyed first: the process leaves the directory before
  // it is removed.
  chdir_ = std::make_unique<ScopedChdir>(dir_.Path());
  if (!chdir_->ok()) {
    error_ = "cannot enter " + dir_.Path();
    chdir_.reset();
  }
}

WorkTree::WorkTree(const Section* tree) {
  if (dir_.error()) {
    error_ = dir_.error();
    return;
  }
  // Set before MakeTree, which receives the placeholders.
  placeholders_ = {{dir_.Root(), "<TMP>"}};
  if (tree == nullptr) return;
  if (auto err = MakeTree(dir_.Root(), tree->Content, placeholders_)) error_ = "tree: " + *err;
}

}  // namespace ovpolicy::casetest
