// The logger that `New` builds and its sub-loggers.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "sync/mutex.h"
#include "vyrlog/adapter.h"
#include "vyrlog/format.h"
#include "vyrlog/logger.h"

namespace ovpolicy::vyrlog {
namespace {

// The entry lock used when the options bring none. One thread must not lock a std::mutex twice, so
// code that runs under it, such as the exclude function or the output, must not log through the
// same family.
class OwnMutex final : public Locker {
 public:
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }

 private:
  std::mutex mu_;  // the analysis cannot follow a lock taken through the Locker interface
};

// Holds a `Locker` for a scope.
class Held {
 public:
  // Releasing in the destructor covers the early returns in LogAt and ResetOutputWithFlush.
  explicit Held(Locker& l) : l_(l) { l_.Lock(); }
  ~Held() { l_.Unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  Locker& l_;
};

// Collects one entry and hands it to the output in one write. Shared by a logger family and
// used only under the family's entry lock.
struct Writer {
  // `out` is declared before `levelWriter` and is therefore set first, which the cast needs.
  // `levelWriter` points into the object that `out` owns and is null when the output does not take
  // levels.
  Writer(std::shared_ptr<vyrlog::Output> o, ColorOption c)
      : out(std::move(o)), levelWriter(dynamic_cast<LevelWriter*>(out.get())), color(c) {}

  // A writer colour wraps the whole entry. The buffer is emptied whether or not the write reported
  // an error, so a failed entry is not sent again with the next one.
  WriteError Flush(Level level) {
    if (color != 0) {
      std::string wrapped;
      internal::AppendInLevelColor(wrapped, level, buf);
      buf.swap(wrapped);
    }
    WriteError err = levelWriter != nullptr ? levelWriter->LevelWrite(level, buf) : out->Write(buf);
    buf.clear();
    return err;
  }

  std::string buf;
  std::shared_ptr<vyrlog::Output> out;
  LevelWriter* levelWriter;
  ColorOption color;
};

using LevelCell = std::atomic<std::int32_t>;

// One logger of a family. Settings, name and implied pairs stay fixed once a logger is handed out,
// so they are read without a lock. Where both locks are needed, the entry lock is taken first and
// mu_ second; LogAt is done with mu_ before it asks for the entry lock. Keep that order, or a log
// call and a ResetOutput can block each other.
class Impl final : public IntLogger {
 public:
  explicit Impl(const LoggerOptions& opts);
  // A copy of `parent` sharing its writer, entry lock, epoch counter and level cell.
  explicit Impl(const Impl& parent);

  void Trace(std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(Level::Trace, name_, msg, pairs, loc);
  }
  void Debug(std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(Level::Debug, name_, msg, pairs, loc);
  }
  void Info(std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(Level::Info, name_, msg, pairs, loc);
  }
  void Warn(std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(Level::Warn, name_, msg, pairs, loc);
  }
  void Error(std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(Level::Error, name_, msg, pairs, loc);
  }
  void Log(vyrlog::Level level, std::string_view msg, Pairs pairs, Loc loc) override {
    LogAt(level, name_, msg, pairs, loc);
  }
  // Logs under the caller's name, while the threshold, implied pairs and output remain this
  // logger's.
  void Accept(std::string_view name, vyrlog::Level level, std::string_view msg, Pairs pairs,
              Loc loc) override {
    LogAt(level, name, msg, pairs, loc);
  }

  vyrlog::Level GetLevel() override;
  void SetLevel(vyrlog::Level level) override;
  bool IsTrace() override { return GetLevel() == Level::Trace; }
  // These tests rest on levels being ordered by severity: at Warn, IsInfo is false and IsWarn is
  // true.
  bool IsDebug() override { return GetLevel() < Level::Info; }
  bool IsInfo() override { return GetLevel() < Level::Warn; }
  bool IsWarn() override { return GetLevel() < Level::Error; }
  bool IsError() override { return GetLevel() < Level::Off; }

  std::vector<Value> ImpliedArgs() const override { return implied_; }
  std::string Name() const override { return name_; }
  LoggerPtr Named(std::string_view name) override;
  LoggerPtr ResetNamed(std::string_view name) override;
  LoggerPtr With(Pairs pairs) override;

  LineLogger StandardLogger(const StandardLoggerOptions& opts) override {
    return LineLogger(StandardWriter(opts));
  }
  std::shared_ptr<vyrlog::Output> StandardWriter(const StandardLoggerOptions& opts) override {
    // A plain copy, not one from SubCopy: it keeps the name and pairs, starts on the same level
    // cell, and is not passed to the hook.
    return std::make_shared<StdlogAdapter>(std::make_shared<Impl>(*this), opts);
  }

  std::optional<errors::Error> ResetOutput(const LoggerOptions& opts) override;
  std::optional<errors::Error> ResetOutputWithFlush(const LoggerOptions& opts,
                                                    Flushable* flushable) override;

 private:
  void LogAt(vyrlog::Level level, std::string_view name, std::string_view msg, Pairs pairs,
             const Loc& loc);
  // Makes the sub-logger copy of step 1 and 2 (level cell or parent).
  std::shared_ptr<Impl> SubCopy();
  // The hook runs last, on the complete sub-logger, and what it returns is what the caller gets.
  LoggerPtr Finish(std::shared_ptr<Impl> sub) {
    return hook_ ? hook_(std::move(sub)) : LoggerPtr(std::move(sub));
  }
  // Switches colour off where the output cannot show it. Called with both locks held.
  void CheckColor(ColorOption color);
  // The caller must hold the entry lock; mu_ is taken inside.
  void ReplaceWriter(const LoggerOptions& opts);

  const bool json_;
  const bool jsonEscapeEnabled_;
  const bool includeLocation_;
  std::string name_;
  const std::string timeFormat_;
  const std::function<Time()> timeFn_;
  const bool disableTime_;
  const std::shared_ptr<Locker> mutex_;  // the entry lock
  const std::shared_ptr<std::atomic<std::uint64_t>> curEpoch_;
  // Keys and values alternate, so the size is even.
  std::vector<Value> implied_;
  const ExcludeFn exclude_;
  const bool independentLevels_;
  const bool syncParentLevel_;
  const std::function<LoggerPtr(LoggerPtr)> hook_;

  // Guarded by the entry lock for the log path and by mu_ for copies; changed under both.
  std::shared_ptr<Writer> writer_;
  ColorOption headerColor_ = 0;
  ColorOption fieldColor_ = 0;

  // The level cell: fixed unless syncParentLevel_, then guarded by mu_ with the epochs.
  std::shared_ptr<LevelCell> level_;
  // The family count at this logger's last own SetLevel, or the value copied from the logger it
  // was made from.
  std::uint64_t setEpoch_ OV_GUARDED_BY(mu_) = 0;
  // The family count at which level_ was last brought up to date; a different count makes GetLevel
  // search again.
  std::uint64_t ownEpoch_ OV_GUARDED_BY(mu_) = 0;
  // A strong reference, so ancestors live as long as their sub-loggers. Parents hold none in
  // return, which avoids a cycle.
  std::shared_ptr<Impl> parent_ OV_GUARDED_BY(mu_);  // only with syncParentLevel_

  mutable sync::Mutex mu_;
};

Impl::Impl(const LoggerOptions& opts)
    : json_(opts.JSONFormat),
      jsonEscapeEnabled_(!opts.JSONEscapeDisabled),
      includeLocation_(opts.IncludeLocation),
      name_(opts.Name),
      timeFormat_(!opts.TimeFormat.empty() ? opts.TimeFormat
                  : opts.JSONFormat        ? std::string(kJsonTimeLayout)
                                           : std::string(kPlainTimeLayout)),
      timeFn_(opts.TimeFn),
      disableTime_(opts.DisableTime),
      mutex_(opts.Mutex ? opts.Mutex : std::make_shared<OwnMutex>()),
      curEpoch_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      exclude_(opts.Exclude),
      independentLevels_(opts.IndependentLevels),
      syncParentLevel_(opts.SyncParentLevel),
      hook_(opts.SubloggerHook) {
  ColorOption writerColor = 0;
  // Header-only wins if both flags are set. With neither, the colour goes to the writer and covers
  // the whole entry.
  if (opts.ColorHeaderOnly) {
    headerColor_ = opts.Color;
  } else if (opts.ColorHeaderAndFields) {
    headerColor_ = opts.Color;
    fieldColor_ = opts.Color;
  } else {
    writerColor = opts.Color;
  }
  writer_ = std::make_shared<Writer>(opts.Output ? opts.Output : StderrOutput(), writerColor);
  // Has to follow the creation of writer_, whose output it asks for a descriptor. No lock is
  // needed, as the object is not shared yet.
  CheckColor(opts.Color);
  const vyrlog::Level level = opts.Level == Level::NoLevel ? kDefaultLevel : opts.Level;
  level_ = std::make_shared<LevelCell>(static_cast<std::int32_t>(level));
}

Impl::Impl(const Impl& p)
    : IntLogger(),
      json_(p.json_),
      jsonEscapeEnabled_(p.jsonEscapeEnabled_),
      includeLocation_(p.includeLocation_),
      name_(p.name_),
      timeFormat_(p.timeFormat_),
      timeFn_(p.timeFn_),
      disableTime_(p.disableTime_),
      mutex_(p.mutex_),
      curEpoch_(p.curEpoch_),
      implied_(p.implied_),
      exclude_(p.exclude_),
      independentLevels_(p.independentLevels_),
      syncParentLevel_(p.syncParentLevel_),
      hook_(p.hook_) {
  // The fields copied above do not change after construction; those below can change in the source
  // at the same time, so they are read together under its lock.
  sync::MutexLock lock(p.mu_);
  writer_ = p.writer_;
  headerColor_ = p.headerColor_;
  fieldColor_ = p.fieldColor_;
  level_ = p.level_;
  setEpoch_ = p.setEpoch_;
  ownEpoch_ = p.ownEpoch_;
  parent_ = p.parent_;
}

void Impl::CheckColor(ColorOption color) {
  if (color == 0) return;
  const int fd = writer_->out->Fd();
  // Terminals take SGR sequences as they are; any other output gets none.
  if (fd < 0 || ::isatty(fd) != 1) {
    writer_->color = 0;
    headerColor_ = 0;
  }
}

// With syncParentLevel_, the latest SetLevel among this logger and its ancestors decides. Say all
// epochs are 0 and the root is set to Debug: the count and the root's setEpoch_ become 1, so a
// child with ownEpoch_ 0 searches, finds 1 > 0 and adopts the root's cell. If the child is then
// set to Error at epoch 2, it keeps Error until an ancestor is set again.
vyrlog::Level Impl::GetLevel() {
  if (!syncParentLevel_) return static_cast<vyrlog::Level>(level_->load(std::memory_order_relaxed));
  sync::MutexLock lock(mu_);
  const std::uint64_t now = curEpoch_->load(std::memory_order_acquire);
  if (now != ownEpoch_) {
    std::shared_ptr<LevelCell> best = level_;
    std::uint64_t bestEpoch = setEpoch_;
    for (std::shared_ptr<Impl> a = parent_; a != nullptr;) {
      std::shared_ptr<Impl> next;
      {
        sync::MutexLock up(a->mu_);
        // Strictly greater, so on a tie the logger nearest to this one wins. Locks are taken from
        // child to ancestor, and SetLevel takes just its own.
        if (a->setEpoch_ > bestEpoch) {
          bestEpoch = a->setEpoch_;
          best = a->level_;
        }
        next = a->parent_;
      }
      // Done after the lock's scope ends: this may drop the last reference to the ancestor, whose
      // mutex must not be held then.
      a = std::move(next);
    }
    // setEpoch_ stays as it was, since the adopted level was not set here; the next search finds
    // the ancestor's epoch anew.
    level_ = std::move(best);
    ownEpoch_ = now;
  }
  return static_cast<vyrlog::Level>(level_->load(std::memory_order_relaxed));
}

void Impl::SetLevel(vyrlog::Level level) {
  if (!syncParentLevel_) {
    // Reaches the loggers that share this cell, which is the whole family unless levels are
    // independent.
    level_->store(static_cast<std::int32_t>(level), std::memory_order_relaxed);
    return;
  }
  sync::MutexLock lock(mu_);
  // A new cell instead of a store, because relatives may still hold the old one and must keep its
  // value until their own search.
  level_ = std::make_shared<LevelCell>(static_cast<std::int32_t>(level));
  // The count rises while mu_ is held, so a descendant that sees the new count and walks up here
  // waits until setEpoch_ is written.
  const std::uint64_t epoch = curEpoch_->fetch_add(1, std::memory_order_acq_rel) + 1;
  setEpoch_ = epoch;
  ownEpoch_ = epoch;
}

void Impl::LogAt(vyrlog::Level level, std::string_view name, std::string_view msg, Pairs pairs,
                 const Loc& loc) {
  // Tested first, so a dropped entry costs neither a clock read nor the entry lock.
  if (level < GetLevel()) return;
  Time t;
  // Taken before the entry lock, so the time is that of the call and not of the end of a wait;
  // under contention, lines may therefore be out of time order.
  if (!disableTime_) t = timeFn_ ? timeFn_() : Now();
  const Held hold(*mutex_);
  if (exclude_ && exclude_(level, msg, pairs)) return;
  internal::Entry e;
  e.Time = disableTime_ ? nullptr : &t;
  e.TimeLayout = timeFormat_;
  e.Level = level;
  e.Name = name;
  e.Message = msg;
  e.Implied = implied_;
  e.Pairs = pairs.Values();
  e.Location = includeLocation_ ? &loc : nullptr;
  // The entry lock keeps this reference valid, since ResetOutput needs the same lock to replace
  // the writer.
  Writer& w = *writer_;
  if (json_) {
    internal::AppendJson(w.buf, e, jsonEscapeEnabled_);
  } else {
    internal::AppendPlain(w.buf, e, headerColor_, fieldColor_);
  }
  (void)w.Flush(level);  // a failed write loses this entry only
}

std::shared_ptr<Impl> Impl::SubCopy() {
  auto sub = std::make_shared<Impl>(*this);
  // Independent levels win if both options are set: the sub-logger starts at the current level in
  // a cell of its own. With neither option it goes on sharing the cell, and SetLevel on either
  // logger changes both.
  if (independentLevels_) {
    sub->level_ = std::make_shared<LevelCell>(static_cast<std::int32_t>(GetLevel()));
  } else if (syncParentLevel_) {
    sync::MutexLock lock(sub->mu_);
    // shared_from_this needs this logger to be owned by a shared_ptr, as those made by New and
    // SubCopy are.
    sub->parent_ = std::static_pointer_cast<Impl>(shared_from_this());
  }
  return sub;
}

LoggerPtr Impl::Named(std::string_view name) {
  auto sub = SubCopy();
  // "a" and then "b" gives "a.b"; an unnamed logger takes the new name without a dot.
  sub->name_ = name_.empty() ? std::string(name) : name_ + "." + std::string(name);
  return Finish(std::move(sub));
}

LoggerPtr Impl::ResetNamed(std::string_view name) {
  auto sub = SubCopy();
  sub->name_ = std::string(name);
  return Finish(std::move(sub));
}

// Builds the sub-logger's pairs from the old and the new ones. With implied a=1, the values b, 2,
// a, 3, x give a=3, b=2 and then EXTRA_VALUE_AT_END=x, as x has no partner.
LoggerPtr Impl::With(Pairs pairs) {
  std::span<const Value> values = pairs.Values();
  const Value* extra = nullptr;
  if (values.size() % 2 == 1) {
    extra = &values.back();
    values = values.first(values.size() - 1);
  }
  // Merge: a repeated key keeps its latest value; then sort by key bytes.
  std::vector<std::pair<std::string, Value>> merged;
  // Keys are compared as rendered text, so values of different kinds that render alike count as
  // one key.
  auto put = [&](std::string key, const Value& v) {
    for (auto& [k, old] : merged) {
      if (k == key) {
        old = v;
        return;
      }
    }
    merged.emplace_back(std::move(key), v);
  };
  // Old pairs go in first, which lets the new ones below replace them.
  for (std::size_t i = 0; i + 1 < implied_.size(); i += 2)
    put(RenderKey(implied_[i]), implied_[i + 1]);
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) put(RenderKey(values[i]), values[i + 1]);
  std::stable_sort(merged.begin(), merged.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto sub = SubCopy();
  // The copy arrived with the old pairs, which are already merged. No lock is needed, since nobody
  // else has `sub` yet.
  sub->implied_.clear();
  sub->implied_.reserve(merged.size() * 2 + 2);
  for (auto& [k, v] : merged) {
    sub->implied_.emplace_back(std::move(k));
    sub->implied_.push_back(std::move(v));
  }
  if (extra != nullptr) {
    sub->implied_.emplace_back("EXTRA_VALUE_AT_END");
    sub->implied_.push_back(*extra);
  }
  return Finish(std::move(sub));
}

// Replaces this logger's pointer, not the shared Writer: sub-loggers made earlier go on with the
// old output, later ones get the new.
void Impl::ReplaceWriter(const LoggerOptions& opts) {
  sync::MutexLock lock(mu_);
  writer_ = std::make_shared<Writer>(opts.Output, opts.Color);
  CheckColor(opts.Color);
}

std::optional<errors::Error> Impl::ResetOutput(const LoggerOptions& opts) {
  if (!opts.Output) return errors::Error("given output is nil");
  // Waits for an entry being written, so the switch falls between two entries.
  const Held hold(*mutex_);
  ReplaceWriter(opts);
  return std::nullopt;
}

std::optional<errors::Error> Impl::ResetOutputWithFlush(const LoggerOptions& opts,
                                                        Flushable* flushable) {
  if (!opts.Output) return errors::Error("given output is nil");
  if (flushable == nullptr) return errors::Error("flushable is nil");
  const Held hold(*mutex_);
  // Flushed under the entry lock, so no entry of the family slips in between flush and switch. On
  // failure the old output stays in use.
  if (WriteError err = flushable->Flush()) return err;
  ReplaceWriter(opts);
  return std::nullopt;
}

}  // namespace

// Starts a new family with its own epoch counter and, unless the options supply a lock, its own
// entry lock.
std::shared_ptr<IntLogger> New(const LoggerOptions& opts) { return std::make_shared<Impl>(opts); }

}  // namespace ovpolicy::vyrlog
