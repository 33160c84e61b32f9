/*
 * Runs the `version` command through its factory and reads what it prints back from a pipe.
 */
#include "meta/meta.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "version/version.h"

namespace ovpolicy::meta {
namespace {

// Streams whose standard output is a pipe the test reads.
struct PipeStreams {
  PipeStreams() {
    // With both ends at -1, later reads and closes fail instead of reaching an unrelated
    // descriptor.
    if (::pipe(fds) != 0) fds[0] = fds[1] = -1;
    streams = std::make_unique<streams::Streams>(streams::Stream(fds[1]), streams::Stream(fds[1]),
                                                 streams::ColorFormatter{});
  }
  ~PipeStreams() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // Closes the write end first, since `read` reports end of file only once no writer is left.
  // Nothing reads while the command runs, so its output must fit the pipe's buffer.
  std::string Drain() {
    ::close(fds[1]);
    // Keeps the destructor from closing a number that may have been reused by then.
    fds[1] = -1;
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fds[2];
  std::unique_ptr<streams::Streams> streams;
};

TEST(Meta, VersionFactoryMakesFreshCommandsOverTheSharedStreams) {
  PipeStreams p;
  const Meta m{p.streams.get()};
  const cli::CommandFactory f = m.VersionCommand();
  auto a = f(), b = f();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a.value().get(), b.value().get());
  auto* v = dynamic_cast<version::Command*>(a.value().get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Streams, p.streams.get());
  EXPECT_EQ(v->Synopsis(), "Prints the ovpolicy version");
  EXPECT_EQ(v->Help(), "Usage: ovpolicy version\n\n  Prints the ovpolicy version.");
  EXPECT_EQ(v->Run({"ignored", "[red]"}), 0);
  EXPECT_EQ(p.Drain(), "0.3.0\n");
}

}  // namespace
}  // namespace ovpolicy::meta
