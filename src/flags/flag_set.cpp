/*
 * Parses command-line flags into shared value objects and builds the usage listing. Text flags and
 * caller-supplied values are both registered through Define. Parse then calls ParseOne until it
 * reports an error or the end of the flags, and keeps the remaining arguments. Errors found in
 * ParseOne go through Fail, which prints them with the usage before they are returned.
 */
#include "flags/flag_set.h"

#include <utility>

#include "errors/fatal.h"
#include "stdlog/stderr.h"
#include "unicode/quote.h"

namespace ovpolicy::flags {
namespace {

// A text flag: each occurrence replaces the text.
class TextValue final : public Value {
 public:
  explicit TextValue(std::shared_ptr<std::string> target) : target_(std::move(target)) {}
  std::optional<errors::Error> Set(std::string_view text) override {
    target_->assign(text);
    return std::nullopt;
  }
  std::string String() const override { return *target_; }

 private:
  std::shared_ptr<std::string> target_;
};

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

std::shared_ptr<const std::string> FlagSet::String(std::string name, std::string value,
                                                   std::string usage) {
  // The TextValue and the caller share this string, so the caller sees what Parse stores without
  // asking the set again.
  auto target = std::make_shared<std::string>(std::move(value));
  Define(std::move(name), std::move(usage), std::make_shared<TextValue>(target));
  return target;
}

void FlagSet::Var(std::shared_ptr<Value> value, std::string name, std::string usage) {
  Define(std::move(name), std::move(usage), std::move(value));
}

void FlagSet::Define(std::string name, std::string usage, std::shared_ptr<Value> value) {
  if (value == nullptr || flags_.count(name) != 0) {
    errors::Fatal("flag redefined: " + name);
  }
  // Read before `value` is moved away and before any parsing can change it, so usage keeps showing
  // the original default.
  std::string default_value = value->String();
  flags_.emplace(std::move(name),
                 Flag{std::move(usage), std::move(default_value), std::move(value)});
}

std::optional<errors::Error> FlagSet::Parse(const std::vector<std::string>& args) {
  parsed_ = true;
  std::size_t i = 0;
  bool done = false;
  std::optional<errors::Error> err;
  while (!done && i < args.size()) {
    err = ParseOne(args, i, done);
    if (err) break;
  }
  // `i` is the first argument not consumed, on errors too: after the unknown flag in "--nope=1 x",
  // only "x" is left.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return err;
}

std::optional<errors::Error> FlagSet::ParseOne(const std::vector<std::string>& args, std::size_t& i,
                                               bool& done) {
  const std::string& arg = args[i];
  if (arg.size() < 2 || arg[0] != '-') {  // the first positional argument, or "-"
    done = true;
    return std::nullopt;
  }
  std::size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the flags and is consumed
      ++i;
      done = true;
      return std::nullopt;
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  // Returned before `i` advances, so a malformed argument stays in the leftover list, while an
  // unknown flag does not.
  if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
  ++i;
  // Kept optional to tell "-policies=", which sets an empty text, from "-policies", which needs
  // the next argument.
  std::optional<std::string_view> text;
  // Splits at the first "=" only, so "--policies=a=b" sets "a=b".
  if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
    text = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  const auto it = flags_.find(name);
  if (it == flags_.end()) return Fail("flag provided but not defined: -" + std::string(name));
  if (!text) {
    if (i == args.size()) return Fail("flag needs an argument: -" + std::string(name));
    // The next argument is taken as it is, even when it starts with a dash.
    text = args[i++];
  }
  if (std::optional<errors::Error> err = it->second.Value->Set(*text)) {
    return Fail("invalid value " + unicode::Quote(*text) + " for flag -" + std::string(name) +
                ": " + err->Message());
  }
  return std::nullopt;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    out += "  -";
    out += name;
    out += "\n    \t";
    out += flag.Usage;
    // An empty default is left out of the listing.
    if (!flag.DefaultValue.empty()) {
      out += " (default ";
      out += unicode::Quote(flag.DefaultValue);
      out += ')';
    }
    out += '\n';
  }
  return out;
}

errors::Error FlagSet::Fail(std::string message) const {
  // The message is copied into the output before the next line moves it.
  stdlog::WriteAll(outputFd_, message + "\n" + Usage());
  return errors::Error(std::move(message));
}

}  // namespace ovpolicy::flags
