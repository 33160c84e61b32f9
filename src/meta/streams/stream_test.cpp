/*
 * Checks console streams end to end by pointing them at real descriptors and comparing the bytes
 * that arrive. A packet socket pair keeps write boundaries, so the list of received messages shows
 * both the text and the number of writes. Pipes, a temporary file, /dev/full and pseudo-terminals
 * supply the failures and the widths. Where the socket is used, a test prints, drains the queue
 * and compares, and the drain leaves nothing behind for the next check.
 */
#include "meta/streams/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "meta/streams/color_template.h"
#include "meta/streams/streams.h"
#include "stdlog/stderr.h"

namespace ovpolicy::meta::streams {
namespace {

// A connected packet socket pair: every write on one end arrives as one message on the other,
// so a test can count the writes a print makes.
class Packets {
 public:
  Packets() {
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) std::perror("socketpair");
  }
  ~Packets() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int writer() const { return fds_[0]; }
  // Returns the messages received so far, without waiting.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    // A packet read into too short a buffer loses its tail, so this is far larger than any text
    // printed here.
    std::string buf(1 << 20, '\0');
    while (true) {
      pollfd pfd{fds_[1], POLLIN, 0};
      // With a timeout of 0 an empty queue ends the loop; recv alone would block.
      if (::poll(&pfd, 1, 0) != 1) break;
      const ssize_t n = ::recv(fds_[1], buf.data(), buf.size(), 0);
      if (n < 0) break;
      out.emplace_back(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  // Element 0 is written by the stream under test, element 1 is read by Take. Both stay -1 when
  // the pair could not be made, and the destructor then closes nothing.
  int fds_[2] = {-1, -1};
};

using Messages = std::vector<std::string>;

TEST(StreamTest, EveryPrintIsOneWriteOfTheFinishedText) {
  Packets p;
  const Stream s(p.writer());
  // A socket is no terminal, so the limit is 78. The 70 letters and the space use 71 bytes, and
  // the coloured word needs 9 (5 of escape, 4 letters): 80 is too many, so the word moves down and
  // the space is dropped.
  const std::string long_text = std::string(70, 'x') + " [red]abcd";  // 75 visible, 80 bytes
  // The wanted texts also pin how operands join: a space goes between two numbers, as in 1 2, but
  // none next to a string. An empty print must send no message at all, hence the empty list.
  struct Case {
    const char* what;
    std::function<std::optional<errors::Error>()> print;
    Messages want;
  } cases[] = {
      {"Write", [&] { return s.Write("[red]raw"); }, {"[red]raw"}},
      {"Print", [&] { return s.Print("[red]x", 1, 2); }, {"\x1b[31mx1 2"}},
      {"Println", [&] { return s.Println("[bold]a", "b"); }, {"\x1b[1mab\n"}},
      {"Printf",
       [&] { return s.Printf("%s has %d [bold]items[reset]\n", "[red]x", 3); },
       {"\x1b[31mx has 3 \x1b[1mitems\x1b[0m\n"}},
      // Markup is expanded before wrapping, so the escape bytes push the word to a new line.
      {"Wordwrap",
       [&] { return s.Wordwrap(long_text); },
       {std::string(70, 'x') + "\n\x1b[31mabcd"}},
      {"Wordwrapln",
       [&] { return s.Wordwrapln(long_text); },
       {std::string(70, 'x') + "\n\x1b[31mabcd\n"}},
      {"Wordwrapf",
       [&] { return s.Wordwrapf("%s %s", std::string(70, 'y'), "[red]abcd"); },
       {std::string(70, 'y') + "\n\x1b[31mabcd"}},
      // White space that would run past the limit is dropped before the line end.
      {"Wordwrapln spaces",
       [&] { return s.Wordwrapln(std::string(76, 'z') + "   "); },
       {std::string(76, 'z') + "\n"}},
      {"Print nothing", [&] { return s.Print(); }, {}},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(c.print().has_value()) << c.what;
    EXPECT_EQ(p.Take(), c.want) << c.what;
  }
  EXPECT_EQ(s.Color("[red]x"), "\x1b[31mx");
  EXPECT_EQ(s.ColorPrefix(" [red][bold]x"), "[red][bold]");
  EXPECT_EQ(s.Fd(), p.writer());
}

TEST(StreamTest, FormatterSwitchesApply) {
  Packets p;
  ColorFormatter f;
  // Makes the formatter close the text with a reset code, which has to land before the line end.
  f.Reset = true;
  const Stream s(p.writer(), f);
  (void)s.Println("[red]x");
  EXPECT_EQ(p.Take(), Messages{"\x1b[31mx\x1b[0m\n"});
}

TEST(StreamTest, ClosedReaderIsDroppedOtherFailuresAreErrors) {
  // Without this, writing to a pipe that has no reader would kill the test process before the
  // stream could see the error.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const Stream gone(fds[1]);
  EXPECT_FALSE(gone.Println("nobody reads this").has_value());
  EXPECT_FALSE(gone.Write("nor this").has_value());
  ::close(fds[1]);
  // Nothing opens a descriptor after the close, so the number is still unused and the write fails
  // with EBADF, not the EPIPE that is dropped.
  const auto err = Stream(fds[1]).Write("x");
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Message(), "write /dev/fd/" + std::to_string(fds[1]) + ": Bad file descriptor");
}

TEST(StreamTest, TheFirstFailedWriteIsKeptForEveryCopy) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const Stream gone(fds[1]);
  (void)gone.Println("nobody reads this");
  EXPECT_FALSE(gone.FirstFailure().has_value()) << "a reader that went away is no failure";
  ::close(fds[1]);

  // Each write to this device fails with ENOSPC, an error distinct from the EBADF that follows
  // once the descriptor is closed.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const Stream s(full);
  // Copied before any write, so a failure seen through the other object can only come from the
  // shared record.
  const Stream copy = s;
  EXPECT_FALSE(s.FirstFailure().has_value());
  (void)copy.Println("lost");
  ::close(full);
  (void)s.Write("also lost");  // a later, different failure
  const auto first = s.FirstFailure();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Message(),
            "write /dev/fd/" + std::to_string(full) + ": No space left on device");
  EXPECT_EQ(copy.FirstFailure()->Message(), first->Message());
}

TEST(StreamTest, ColumnsOfPipeFileAndTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(Stream(fds[1]).Columns(), 78);
  ::close(fds[0]);
  ::close(fds[1]);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Stream(::fileno(file)).Columns(), 78);
  std::fclose(file);

  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 100;
  ws.ws_row = 40;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // The same object is kept through both resizes below, which shows that a terminal's width is
  // read anew on each call.
  const Stream tty(slave);
  EXPECT_EQ(tty.Columns(), 100);
  ws.ws_col = 0;  // a terminal that reports no width
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(tty.Columns(), 78);
  ws.ws_col = 20;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(tty.Columns(), 20);
  // A fixed width wins over the terminal's, and wrapping follows it.
  const Stream fixed(slave, {}, 7);
  EXPECT_EQ(fixed.Columns(), 7);
  // A width of 0 means none is fixed, so the terminal's 20 is reported.
  EXPECT_EQ(Stream(slave, {}, 0).Columns(), 20);
  ::close(slave);
  ::close(master);

  Packets p;
  // The first two words with their space fill exactly 7 bytes and stay together; the third starts
  // a new line.
  ASSERT_FALSE(Stream(p.writer(), {}, 7).Wordwrap("abc def ghi").has_value());
  EXPECT_EQ(p.Take(), (Messages{"abc def\nghi"}));
}

TEST(StreamTest, WrapsToTheTerminalWidth) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 10;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);  // no translation of line ends on the way through
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  EXPECT_FALSE(Stream(slave).Wordwrapln("aaaa bbbb cccc").has_value());
  std::string got;
  char buf[64];
  // The wanted text is 10 + 5 = 15 bytes and may arrive in pieces. Stopping at that count avoids a
  // further read, which would block.
  while (got.size() < 15) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "aaaa bbbb\ncccc\n");
  ::close(slave);
  ::close(master);
}

TEST(StreamTest, StandardErrorStreamTakesTheProcessLock) {
  Packets p;
  const int saved = ::dup(STDERR_FILENO);
  // The lock applies only to descriptor 2, so the socket has to take that number; the saved
  // duplicate restores it afterwards.
  ASSERT_GE(::dup2(p.writer(), STDERR_FILENO), 0);
  std::thread writer;
  {
    // Held until the end of this block. The thread starts inside it, and its print must wait for
    // the release.
    const auto lock = stdlog::LockStderr();
    writer = std::thread([] { (void)Stream(STDERR_FILENO).Println("[red]late"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(p.Take(), Messages{}) << "written while the lock was held";
  }
  // Joined only after the lock is released: inside the block, the writer would wait for the lock
  // and this thread for the writer.
  writer.join();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  EXPECT_EQ(p.Take(), Messages{"\x1b[31mlate\n"});
}

// A template's line is one write of what printing the joined line gives: expanded, wrapped to
// the width, with its line end.
TEST(StreamsTest, ATemplateLinePrintsAsTheJoinedLine) {
  Packets out, err;
  const Streams s(Stream(out.writer()), Stream(err.writer()), ColorFormatter{});
  // Two fixed texts leave one hole between them, which each name fills in turn.
  const ColorTemplate line(s.Stdout.Formatter(), {"  [bold]", "...[reset] [green]pass[reset]"});
  // Covers a plain name, one longer than the width, one with a break point, one carrying markup,
  // one with a line end, and an empty one.
  const std::string names[] = {"resource.t.a", std::string(90, 'n'), "a " + std::string(70, 'w'),
                               "x[red]y",      "two\nlines",         ""};
  for (const std::string& name : names) {
    const std::string_view holes[] = {name};
    (void)s.PrintOutput(line, holes);
    (void)s.PrintOutput("  [bold]" + name + "...[reset] [green]pass[reset]");
    // Message 0 comes from the template and message 1 from the joined string, so the size check
    // must pass before either is indexed.
    const Messages got = out.Take();
    ASSERT_EQ(got.size(), 2u) << name;
    EXPECT_EQ(got[0], got[1]) << name;
  }
  EXPECT_EQ(err.Take(), Messages{});
}

TEST(StreamsTest, RoutesToTheRightStream) {
  Packets out, err;
  const Streams s(Stream(out.writer()), Stream(err.writer()), ColorFormatter{});
  const std::string wide(80, 'w');
  (void)s.Print("[red]a", 1);
  (void)s.Println("b");
  (void)s.Printf("%d%%", 5);
  (void)s.Wordwrap("c");
  (void)s.Wordwrapln("d");
  (void)s.Wordwrapf("%s", "e");
  (void)s.PrintOutput("[bold]f " + wide);
  (void)s.PrintOutputf("%s and %q", "[red]g", "[red]h");
  // The 80-letter word exceeds the 78 limit, yet it is moved to its own line and never split. In
  // the last text the quoting runs before markup expansion, so a raw escape byte stands inside the
  // quotes.
  EXPECT_EQ(out.Take(), (Messages{"\x1b[31ma1", "b\n", "5%", "c", "d\n", "e",
                                  "\x1b[1mf\n" + wide + "\n", "\x1b[31mg and \"\x1b[31mh\"\n"}));
  EXPECT_EQ(err.Take(), Messages{});

  (void)s.Eprint("[red]a", 1);
  (void)s.Eprintln("b");
  (void)s.Eprintf("%s", "c");
  (void)s.Ewordwrap("d");
  (void)s.Ewordwrapln("e");
  (void)s.Ewordwrapf("%s!", "f");
  EXPECT_EQ(err.Take(), (Messages{"\x1b[31ma1", "b\n", "c", "d", "e\n", "f!"}));
  EXPECT_EQ(out.Take(), Messages{});
}

TEST(StreamsTest, DefaultStreamsUseStandardOutputAndError) {
  const Streams s;
  EXPECT_EQ(s.Stdout.Fd(), STDOUT_FILENO);
  EXPECT_EQ(s.Stderr.Fd(), STDERR_FILENO);
  EXPECT_EQ(s.Color.Colors, DefaultColors());
  EXPECT_FALSE(s.Color.Disable);
  EXPECT_FALSE(s.Color.Reset);
  EXPECT_FALSE(s.Stdout.Formatter().Reset);
  EXPECT_TRUE(s.BasePath.empty());
}

}  // namespace
}  // namespace ovpolicy::meta::streams
