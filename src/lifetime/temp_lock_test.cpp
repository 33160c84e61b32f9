/*
 * Plays both sides of the lock protocol, the run that makes a temporary and the run that sweeps
 * it, in one process. This works because an flock belongs to the open file description, so a
 * second open of the same path conflicts even within one process. The first test covers what
 * removal spares, the second the race for a path just made.
 */
#include "lifetime/temp_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/temp_dir.h"

namespace ovpolicy::lifetime {
namespace {

namespace fs = std::filesystem;

TEST(TempLock, OnlyWhatNoRunHoldsIsRemovedAndNeverThroughALink) {
  testsupport::TempDir tmp{"ovpolicy-templock-"};
  const std::string dir = tmp.Path();
  const std::string heldDir = dir + "/.unpack-1", heldFile = dir + "/provider-1.zip";
  const std::string deadDir = dir + "/.unpack-2", deadFile = dir + "/provider-2.zip";
  const std::string target = dir + "/target", link = dir + "/.unpack-3",
                    fifo = dir + "/mirror-4.zip";
  for (const std::string& d : {heldDir, deadDir, target}) fs::create_directory(d);
  for (const std::string& f : {heldFile, deadFile}) std::ofstream(f) << "x";
  std::ofstream(deadDir + "/partial") << "x";
  std::ofstream(target + "/kept") << "x";
  fs::create_directory_symlink(target, link);
  // No one writes to this pipe, so a blocking open for reading would hang the test; removal then
  // declines it as neither a regular file nor a directory.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Both descriptors stay open through the loop, since closing one releases its lock.
  const int heldDirFd = HoldTemp(heldDir), heldFileFd = HoldTemp(heldFile);
  ASSERT_GE(heldDirFd, 0);
  ASSERT_GE(heldFileFd, 0);
  const struct {
    std::string path;
    bool removed;
  } cases[] = {{heldDir, false}, {heldFile, false}, {deadDir, true},
               {deadFile, true}, {link, false},     {fifo, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(RemoveIfUnheld(c.path), c.removed) << c.path;
    // symlink_status looks at the link itself, not at its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
  }
  EXPECT_TRUE(fs::exists(target + "/kept")) << "a link is not followed";
  // Released, a held path is a dead run's like any other.
  ::close(heldDirFd);
  EXPECT_TRUE(RemoveIfUnheld(heldDir));
  // A path that another run removed before the lock was held is not held.
  ::close(heldFileFd);
  ASSERT_TRUE(RemoveIfUnheld(heldFile));
  errno = 0;
  EXPECT_EQ(HoldTemp(heldFile), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(TempLock, APathThatASweepRemovesBeforeTheLockIsHeldIsNotHeld) {
  testsupport::TempDir tmp{"ovpolicy-templock-"};
  const std::string path = tmp.Path() + "/.unpack-5";
  fs::create_directory(path);
  // A sweeping run has it locked; the maker waits for the lock, then finds it gone.
  const int sweeper = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(sweeper, 0);
  ASSERT_EQ(::flock(sweeper, LOCK_EX), 0);
  int held = 0, err = 0;
  std::thread maker([&] {
    // errno is per thread, so the maker copies out its own before it ends.
    held = HoldTemp(path);
    err = errno;
  });
  fs::remove(path);
  ::close(sweeper);
  maker.join();
  EXPECT_EQ(held, -1);
  // EAGAIN when the maker opened the path before the removal and got the lock after it, ENOENT
  // when it opened too late.
  EXPECT_TRUE(err == EAGAIN || err == ENOENT) << err;
}

}  // namespace
}  // namespace ovpolicy::lifetime
