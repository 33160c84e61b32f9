// The logger that writes nothing.
#include "vyrlog/logger.h"

namespace ovpolicy::vyrlog {
namespace {

// Every query and write has a fixed, empty answer: the level stays `NoLevel` whatever `SetLevel`
// is given, and the level checks say false, so a caller that tests them first can skip building
// its arguments.
class Null final : public Logger {
 public:
  void Trace(std::string_view, Pairs, Loc) override {}
  void Debug(std::string_view, Pairs, Loc) override {}
  void Info(std::string_view, Pairs, Loc) override {}
  void Warn(std::string_view, Pairs, Loc) override {}
  void Error(std::string_view, Pairs, Loc) override {}
  void Log(vyrlog::Level, std::string_view, Pairs, Loc) override {}
  vyrlog::Level GetLevel() override { return Level::NoLevel; }
  void SetLevel(vyrlog::Level) override {}
  bool IsTrace() override { return false; }
  bool IsDebug() override { return false; }
  bool IsInfo() override { return false; }
  bool IsWarn() override { return false; }
  bool IsError() override { return false; }
  std::vector<Value> ImpliedArgs() const override { return {}; }
  std::string Name() const override { return {}; }
  // The derived loggers would behave no differently, so all three return this object.
  // `shared_from_this` needs a `shared_ptr` owner, which `NullLogger` provides through
  // `make_shared`.
  LoggerPtr Named(std::string_view) override { return shared_from_this(); }
  LoggerPtr ResetNamed(std::string_view) override { return shared_from_this(); }
  LoggerPtr With(Pairs) override { return shared_from_this(); }
  LineLogger StandardLogger(const StandardLoggerOptions&) override {
    return LineLogger(DiscardOutput());
  }
  std::shared_ptr<vyrlog::Output> StandardWriter(const StandardLoggerOptions&) override {
    return DiscardOutput();
  }
};

}  // namespace

LoggerPtr NullLogger() {
  // One instance serves all callers; C++ runs this initialisation once, even when threads race
  // here.
  static const LoggerPtr null = std::make_shared<Null>();
  return null;
}

}  // namespace ovpolicy::vyrlog
