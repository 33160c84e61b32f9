/*
 * Tests loggers through their public interface and compares the exact text they write. Most tests
 * collect output in memory, through `Plain` or `NewRecording`, and leave out the time so that
 * lines are predictable. Others use a pipe, a pseudo-terminal or a temporary file where real
 * descriptors matter. Together they cover levels, sub-loggers, locking, switching outputs, JSON,
 * colour and the standard-log adapter.
 */
#include "vyrlog/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "stdlog/stderr.h"
#include "vyrlog/recording.h"

namespace ovpolicy::vyrlog {
namespace {

// Options for a logger that writes to `out` without a time, so a test can compare whole lines. The
// default level lets every entry through.
LoggerOptions Plain(std::shared_ptr<MemoryOutput> out, Level level = Level::Trace) {
  LoggerOptions o;
  o.Output = std::move(out);
  o.Level = level;
  o.DisableTime = true;
  return o;
}

// A level set to `NoLevel` later is kept as it is: debug counts as written and trace does not.
// This differs from building a logger with `NoLevel`, which gives info.
TEST(Logger, LevelChecksFollowTheLevel) {
  const struct {
    Level level;
    bool trace, debug, info, warn, error;
  } cases[] = {
      {Level::NoLevel, false, true, true, true, true},
      {Level::Trace, true, true, true, true, true},
      {Level::Debug, false, true, true, true, true},
      {Level::Info, false, false, true, true, true},
      {Level::Warn, false, false, false, true, true},
      {Level::Error, false, false, false, false, true},
      {Level::Off, false, false, false, false, false},
  };
  auto log = New(Plain(std::make_shared<MemoryOutput>()));
  for (const auto& c : cases) {
    log->SetLevel(c.level);
    EXPECT_EQ(log->GetLevel(), c.level);
    EXPECT_EQ(log->IsTrace(), c.trace) << LevelString(c.level);
    EXPECT_EQ(log->IsDebug(), c.debug) << LevelString(c.level);
    EXPECT_EQ(log->IsInfo(), c.info) << LevelString(c.level);
    EXPECT_EQ(log->IsWarn(), c.warn) << LevelString(c.level);
    EXPECT_EQ(log->IsError(), c.error) << LevelString(c.level);
  }
}

TEST(Logger, DefaultsToInfoOnStandardError) {
  auto log = New();
  EXPECT_EQ(log->GetLevel(), Level::Info);
  EXPECT_EQ(log->Name(), "");
}

// Standard error is written only under the process's standard-error lock.
TEST(Logger, StandardErrorWritesWaitForTheStderrLock) {
  // The pipe takes the place of standard error, so the test can read back what the logger wrote
  // there.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  std::atomic<bool> done{false};
  {
    // The lock is taken before descriptor 2 is swapped, so the logging thread can't write until
    // the test lets go.
    auto lock = stdlog::LockStderr();
    ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
    std::thread t([&] {
      LoggerOptions o;
      o.DisableTime = true;
      New(o)->Info("to fd 2", {"k", 1});
      done = true;
    });
    // Gives the thread time to reach the lock. If it is slow to start, `done` is still false, so
    // the check doesn't fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Must come before the join: the thread waits for this lock, and joining first would hang.
    lock.unlock();
    t.join();
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[1]);
  char buf[128];
  // Both write ends are closed by now, so the read ends even if nothing was written.
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_TRUE(done.load());
  // A failed read returns -1; the guard turns that into an empty string instead of a huge length.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "[INFO]  to fd 2: k=1\n");
}

TEST(Logger, OneWritePerEntryWithItsLevel) {
  auto out = std::make_shared<MemoryOutput>();
  auto log = New(Plain(out));
  // A value with a line feed is written as a block: the key on its own line, each text line after
  // a bar, then a closing line of two spaces.
  log->Warn("w", {"a", "x\ny"});
  // A stack trace in last place is written below the message as bare text, and its key "s" does
  // not appear.
  log->Error("e", {"s", CapturedStacktrace{"frame"}});
  const auto recs = out->Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].Level, Level::Warn);
  EXPECT_EQ(recs[0].Bytes, "[WARN]  w:\n  a=\n  | x\n  | y\n  \n");
  EXPECT_EQ(recs[1].Level, Level::Error);
  EXPECT_EQ(recs[1].Bytes, "[ERROR] e:\nframe\n");
}

// Fails the first write and keeps the text of later ones. The failed call is counted too, so a
// retry would show in `calls`.
class FailingOutput final : public Output {
 public:
  WriteError Write(std::string_view bytes) override {
    ++calls;
    if (calls == 1) return errors::Error("disk full");
    text += bytes;
    return std::nullopt;
  }
  int calls = 0;
  std::string text;
};

TEST(Logger, AWriteErrorLosesOnlyThatEntry) {
  auto out = std::make_shared<FailingOutput>();
  LoggerOptions o;
  o.Output = out;
  o.DisableTime = true;
  auto log = New(o);
  log->Info("lost");
  log->Info("kept");
  // Two calls for two entries: the lost one is not tried again.
  EXPECT_EQ(out->calls, 2);
  EXPECT_EQ(out->text, "[INFO]  kept\n");
}

TEST(Logger, LocationFromTheCallSite) {
  auto out = std::make_shared<MemoryOutput>();
  LoggerOptions o = Plain(out);
  o.IncludeLocation = true;
  auto log = New(o);
  // The log call must stay on the very next line, or the expected number is wrong.
  const unsigned line = __LINE__ + 1;
  log->Info("here");
  // Plain lines shorten the path to its last directory and file name; the JSON line below carries
  // the full path.
  EXPECT_EQ(out->Text(), "[INFO]  vyrlog/logger_test.cpp:" + std::to_string(line) + ": here\n");

  auto jout = std::make_shared<MemoryOutput>();
  o.Output = jout;
  o.JSONFormat = true;
  auto jlog = New(o);
  const unsigned jline = __LINE__ + 1;
  jlog->Info("here");
  const std::string caller = std::string(__FILE__) + ":" + std::to_string(jline);
  EXPECT_EQ(jout->Text(),
            "{\"@caller\":\"" + caller + "\",\"@level\":\"info\",\"@message\":\"here\"}\n");
}

TEST(Logger, TimeFromTheInjectedClockBeforeTheLock) {
  auto out = std::make_shared<MemoryOutput>();
  LoggerOptions o;
  o.Output = out;
  // A fixed clock at the Unix epoch makes the time text predictable. The second logger's layout
  // shows hours and minutes only, hence 00:00.
  o.TimeFn = [] { return Time{0, 0}; };
  New(o)->Info("epoch");
  o.TimeFormat = "15:04";
  New(o)->Info("short");
  EXPECT_EQ(out->Lines(), (std::vector<std::string>{"1970-01-01T00:00:00.000Z [INFO]  epoch",
                                                    "00:00 [INFO]  short"}));
}

TEST(Logger, AcceptWritesUnderTheGivenName) {
  LoggerOptions o;
  o.Name = "own";
  auto rec = NewRecording(o);
  rec.Logger->Accept("other", Level::Warn, "relayed", {"k", 2});
  // An empty name means no name at all; it does not fall back to "own".
  rec.Logger->Accept("", Level::Debug, "unnamed");
  EXPECT_EQ(rec.Output->Lines(),
            (std::vector<std::string>{"[WARN]  other: relayed: k=2", "[DEBUG] unnamed"}));
}

TEST(Logger, ExcludeSeesTheEntrysOwnPairs) {
  std::vector<std::size_t> seen;
  LoggerOptions o;
  // The callback holds a reference to `seen`, which must outlive the logger's use of it.
  o.Exclude = [&](Level level, std::string_view msg, Pairs pairs) {
    seen.push_back(pairs.size());
    return level == Level::Debug || msg == "skip";
  };
  auto rec = NewRecording(o);
  auto with = rec.Logger->With({"implied", 1});
  with->Debug("dropped", {"a", 1});
  with->Info("skip");
  with->Info("kept", {"a", 1, "b", 2});
  // The sizes count values, not pairs: one pair gives 2 and two pairs give 4. The implied pair is
  // not included, though it is written in the kept line.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 0, 4}));
  EXPECT_EQ(rec.Output->Lines(), (std::vector<std::string>{"[INFO]  kept: implied=1 a=1 b=2"}));
}

TEST(Logger, ImpliedArgsAndTheSublogger) {
  auto rec = NewRecording();
  // Implied pairs are sorted by key, so the values become a, 2, b, 1.
  auto a = rec.Logger->With({"b", 1, "a", 2});
  // The new value replaces the one for the same key, giving a, 2, b, 3; the count stays four and
  // index 3 holds the value of b.
  auto b = a->With({"b", 3});
  ASSERT_EQ(b->ImpliedArgs().size(), 4u);
  EXPECT_EQ(RenderKey(b->ImpliedArgs()[0]), "a");
  EXPECT_EQ(RenderValue(b->ImpliedArgs()[3]).Text, "3");
  EXPECT_TRUE(rec.Logger->ImpliedArgs().empty());  // the parent is unchanged
  // Merging must not write into the parent's pairs, so `a` still ends in 1.
  EXPECT_EQ(a->ImpliedArgs().size(), 4u);
  EXPECT_EQ(RenderValue(a->ImpliedArgs()[3]).Text, "1");
}

TEST(Logger, SubloggerHookIsAppliedToEverySublogger) {
  std::vector<std::string> seen;
  LoggerPtr replacement = NullLogger();
  LoggerOptions o;
  // Whatever the hook returns is what the caller receives, so it can swap a sub-logger for another
  // one.
  o.SubloggerHook = [&](LoggerPtr l) {
    seen.push_back(l->Name());
    return l->Name() == "gone" ? replacement : l;
  };
  auto rec = NewRecording(o);
  rec.Logger->Named("n")->Info("x", {"k", 1});
  EXPECT_EQ(rec.Logger->ResetNamed("gone"), replacement);
  // The result is dropped on purpose: only the hook call matters. `With` keeps the parent's name,
  // so the hook sees an empty one.
  rec.Logger->With({"a", 1});
  EXPECT_EQ(seen, (std::vector<std::string>{"n", "gone", ""}));
  EXPECT_EQ(rec.Output->Lines(), (std::vector<std::string>{"[INFO]  n: x: k=1"}));
}

// Counts how often the lock is taken. The counter is raised while the mutex is held, so it needs
// no atomic.
class CountingLocker final : public Locker {
 public:
  void Lock() override {
    mu.lock();
    ++locks;
  }
  void Unlock() override { mu.unlock(); }
  std::mutex mu;
  int locks = 0;
};

TEST(Logger, EntriesAreWrittenUnderTheGivenLock) {
  auto locker = std::make_shared<CountingLocker>();
  LoggerOptions o;
  o.Mutex = locker;
  auto rec = NewRecording(o);
  rec.Logger->Info("a");
  rec.Logger->Named("sub")->Info("b");
  rec.Logger->Debug("c");
  rec.Logger->SetLevel(Level::Error);
  rec.Logger->Info("dropped before the lock");
  // One lock for each written entry, including the sub-logger's, which shares the lock. The fourth
  // entry fails the level check and never takes it.
  EXPECT_EQ(locker->locks, 3);
}

// Counts flushes and fails each of them when built with true.
class FlagFlush final : public Flushable {
 public:
  explicit FlagFlush(bool fail) : fail_(fail) {}
  WriteError Flush() override {
    ++flushes;
    if (fail_) return errors::Error("flush failed");
    return std::nullopt;
  }
  int flushes = 0;

 private:
  bool fail_;
};

TEST(Logger, ResetOutputSwitchesThisLoggerAlone) {
  auto first = std::make_shared<MemoryOutput>();
  auto second = std::make_shared<MemoryOutput>();
  auto log = New(Plain(first));
  auto sub = log->Named("sub");
  LoggerOptions none;
  EXPECT_EQ(log->ResetOutput(none)->Message(), "given output is nil");
  FlagFlush flush(false);
  // The output is checked before the flush, so `flush` is not called here; the count of 1 further
  // down depends on that.
  EXPECT_EQ(log->ResetOutputWithFlush(none, &flush)->Message(), "given output is nil");
  LoggerOptions to;
  to.Output = second;
  EXPECT_EQ(log->ResetOutputWithFlush(to, nullptr)->Message(), "flushable is nil");
  FlagFlush failing(true);
  // A failed flush leaves the old output in place, which the next entry shows by landing in
  // `first`.
  EXPECT_EQ(log->ResetOutputWithFlush(to, &failing)->Message(), "flush failed");
  log->Info("still first");
  EXPECT_FALSE(log->ResetOutputWithFlush(to, &flush).has_value());
  EXPECT_EQ(flush.flushes, 1);
  log->Info("now second");
  // The sub-logger was made before the switch and keeps writing to the old output.
  sub->Info("sub keeps the first");
  EXPECT_EQ(first->Lines(),
            (std::vector<std::string>{"[INFO]  still first", "[INFO]  sub: sub keeps the first"}));
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"[INFO]  now second"}));
  auto third = std::make_shared<MemoryOutput>();
  to.Output = third;
  EXPECT_FALSE(log->ResetOutput(to).has_value());
  log->Info("third");
  EXPECT_EQ(third->Text(), "[INFO]  third\n");
}

TEST(Logger, JsonFallsBackWhenAValueCannotBeEncoded) {
  auto out = std::make_shared<MemoryOutput>();
  LoggerOptions o = Plain(out);
  o.JSONFormat = true;
  o.Name = "m";
  // NaN has no JSON form, so the pair "ok", which could be encoded, is lost as well; the level,
  // message and name remain.
  New(o)->Info("nan", {"x", std::nan(""), "ok", 1});
  EXPECT_EQ(out->Text(),
            "{\"@level\":\"info\",\"@message\":\"nan\",\"@module\":\"m\","
            "\"@warn\":\"logging contained values that don't serialize to json\"}\n");
}

TEST(Logger, ColourOnlyWhereTheOutputShowsIt) {
  // Not a file: the header and whole-line colour are switched off, key colour stays.
  auto out = std::make_shared<MemoryOutput>();
  LoggerOptions o = Plain(out);
  o.Color = 1;
  New(o)->Info("plain", {"k", "v"});
  o.ColorHeaderOnly = true;
  New(o)->Info("header", {"k", "v"});
  o.ColorHeaderOnly = false;
  o.ColorHeaderAndFields = true;
  // In the escape codes, 1 is bold, 2 is faint and 22 returns to normal intensity. They wrap the
  // key, the equals sign and the bars, while the value's own text stays uncoloured.
  New(o)->Info("fields", {"k", "x\ny"});
  EXPECT_EQ(out->Text(),
            "[INFO]  plain: k=v\n[INFO]  header: k=v\n"
            "[INFO]  fields:\n  \x1b[2;1mk\x1b[22;22m\x1b[2m=\n\x1b[22m\x1b[2m  | \x1b[22mx\n"
            "\x1b[2m  | \x1b[22my\n  \n");
}

TEST(Logger, ColourOnATerminal) {
  // A pseudo-terminal makes the output a real terminal, so colour is switched on; the test reads
  // the other end.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  auto tty = std::make_shared<FdOutput>(slave);
  LoggerOptions o;
  o.Output = tty;
  o.DisableTime = true;
  o.Color = 1;
  auto whole = New(o);
  // Changing `o` must not affect `whole`, which is already built: its entry is still coloured over
  // the full line, while `header` colours the tag alone.
  o.ColorHeaderOnly = true;
  auto header = New(o);
  whole->Warn("w");
  header->Error("e", {"k", 1});
  ::close(slave);
  std::string got;
  char buf[256];
  // A read may return only part of the output, so pieces are joined until the last pair has
  // arrived.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (got.find("k=1") != std::string::npos) break;
  }
  ::close(master);
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(got, "\x1b[93m[WARN]  w\r\n\x1b[0m\x1b[91m[ERROR]\x1b[0m e: k=1\r\n");
}

TEST(NullLogger, WritesNothingAndIsItsOwnSublogger) {
  LoggerPtr n = NullLogger();
  EXPECT_EQ(n->GetLevel(), Level::NoLevel);
  EXPECT_FALSE(n->IsTrace() || n->IsDebug() || n->IsInfo() || n->IsWarn() || n->IsError());
  EXPECT_EQ(n->Named("x"), n);
  EXPECT_EQ(n->ResetNamed("x"), n);
  EXPECT_EQ(n->With({"a", 1}), n);
  EXPECT_EQ(n->Name(), "");
  EXPECT_TRUE(n->ImpliedArgs().empty());
  // The adapter reports success although nothing is written.
  EXPECT_FALSE(n->StandardWriter({})->Write("x").has_value());
  // The null logger is shared, so a level set by one holder must not change it for the others.
  n->SetLevel(Level::Trace);
  EXPECT_EQ(n->GetLevel(), Level::NoLevel);
}

TEST(StandardLogger, LinesBecomeEntries) {
  LoggerOptions o;
  o.Name = "std";
  auto rec = NewRecording(o);
  StandardLoggerOptions infer;
  infer.InferLevels = true;
  LineLogger line = rec.Logger->StandardLogger(infer);
  // With inference on, the prefix picks the level and is removed from the message. "[ERR]" is
  // accepted for error as well.
  line.Print("[WARN] careful");
  line.Print("[ERR] broken\n");
  std::shared_ptr<Output> w = rec.Logger->StandardWriter({});
  // Without inference the line is logged at info, and its trailing spaces and line feeds are
  // trimmed.
  EXPECT_FALSE(w->Write("raw  \n\n").has_value());
  EXPECT_EQ(rec.Output->Lines(),
            (std::vector<std::string>{"[WARN]  std: careful", "[ERROR] std: broken",
                                      "[INFO]  std: raw"}));
}

// Eight threads log through sub-loggers of one family into a real file: every line is whole.
TEST(Logger, ConcurrentSubloggersNeverInterleave) {
  // Must be a writable array, since `mkstemp` fills in the X characters in place. The file is
  // unlinked once open and lives on until its descriptor is closed.
  char path[] = "/tmp/vyrlog_concurrent_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  LoggerOptions o;
  o.Output = std::make_shared<FdOutput>(fd);
  o.Name = "root";
  o.Level = Level::Trace;
  o.SyncParentLevel = true;
  auto root = New(o);
  constexpr int kThreads = 8;
  constexpr int kEntries = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      LoggerPtr sub = root->Named("t" + std::to_string(t))->With({"thread", t});
      for (int i = 0; i < kEntries; ++i) {
        // Sets the level it already has, so level changes run alongside logging without dropping
        // an entry.
        if (i % 100 == 0) sub->SetLevel(Level::Trace);
        sub->Info("entry", {"i", i, "text", std::string(64, static_cast<char>('a' + t)), "multi",
                            "line one\nline two"});
        // Makes further sub-loggers during the run but writes nothing, so the entry count is
        // unaffected.
        if (i % 50 == 0) (void)sub->Named("x")->GetLevel();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::string all;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // The next `i` expected from each thread. Entries of different threads may come in any order,
  // but those of one thread must keep theirs.
  std::vector<int> next(kThreads, 0);
  std::size_t pos = 0;
  int entries = 0;
  while (pos < all.size()) {
    // Each entry is five lines: the head, the block key, two block lines and the closing pad.
    const std::size_t head = all.find('\n', pos);
    ASSERT_NE(head, std::string::npos);
    const std::string line = all.substr(pos, head - pos);
    // The line starts with a time, since it is not disabled here, so the fixed part has to be
    // searched for.
    const std::size_t tpos = line.find("[INFO]  root.t");
    ASSERT_NE(tpos, std::string::npos) << line;
    // The searched text is 14 characters long, so the thread's digit follows at that offset. One
    // digit is enough only while there are at most ten threads.
    const int t = line[tpos + 14] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    const std::string want =
        "[INFO]  root.t" + std::to_string(t) + ": entry: thread=" + std::to_string(t) +
        " i=" + std::to_string(next[t]) + " text=" + std::string(64, static_cast<char>('a' + t));
    ASSERT_EQ(line.substr(tpos), want);
    const std::string tail = "\n  multi=\n  | line one\n  | line two\n  \n";
    // Comparing the full tail shows that no other thread's text got between the five lines; a
    // cut-off last entry fails too.
    ASSERT_EQ(all.compare(head, tail.size(), tail), 0) << all.substr(head, 80);
    pos = head + tail.size();
    ++next[t];
    ++entries;
  }
  // 8 threads with 400 entries each give 3200, so none was lost.
  EXPECT_EQ(entries, kThreads * kEntries);
}

TEST(Logger, KeysOfOtherKindsInTheirValueText) {
  auto rec = NewRecording();
  // Keys use the same text as values: Hex{255} becomes 0xff, and the 8-bit 7 is written as a
  // number, not as a character.
  rec.Logger->Info("keys", {1, "v", Hex{255}, 2, true, std::uint8_t{7}});
  rec.Logger->With({3, "x"})->Info("with");
  EXPECT_EQ(rec.Output->Lines(),
            (std::vector<std::string>{"[INFO]  keys: 1=v 0xff=2 true=7", "[INFO]  with: 3=x"}));
}

TEST(Recording, KeepsLinesWithoutTime) {
  auto rec = NewRecording();
  EXPECT_TRUE(rec.Logger->IsDebug());
  // The map is written in key order, so "fail" comes before "pass" although it was given second,
  // and the text is quoted in the line.
  rec.Logger->Debug("evaluated", {"policy", "p1", "ok", true, "results",
                                  std::map<std::string, int>{{
                                                                 "pass",
                                                                 2,
                                                             },
                                                             {"fail", 0}}});
  EXPECT_EQ(rec.Output->Lines(),
            (std::vector<std::string>{
                "[DEBUG] evaluated: policy=p1 ok=true results=\"map[fail:0 pass:2]\""}));
  rec.Output->Clear();
  EXPECT_TRUE(rec.Output->Text().empty());
}

}  // namespace
}  // namespace ovpolicy::vyrlog
