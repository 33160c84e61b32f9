/*
 * Checks flag parsing, the usage listing and the abort on a repeated definition. A table of
 * argument lists runs against a fixture holding two text flags and one repeatable flag. Each case
 * compares the values, the leftover arguments, the returned error and the bytes written to a
 * temporary file that stands in for standard error.
 */
#include "flags/flag_set.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ovpolicy::flags {
namespace {

// A repeatable flag that records each occurrence and rejects the text "bad".
class ListValue final : public Value {
 public:
  std::vector<std::string> items;
  std::optional<errors::Error> Set(std::string_view text) override {
    if (text == "bad") return errors::Error("not accepted");
    items.emplace_back(text);
    return std::nullopt;
  }
  // Joins the items with commas, as in "a,b". An empty list gives an empty text, so usage shows no
  // default for it.
  std::string String() const override {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
  }
};

// Captures what a flag set writes.
class Output {
 public:
  // The temporary file is removed by the system once it is closed.
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  std::string Read() const {
    std::string out;
    char buf[4096];
    for (off_t off = 0;;) {
      // Reads the descriptor directly, because the flag set writes to it and not through the FILE.
      // With pread the file position does not move, so reading cannot disturb later writes.
      const ssize_t n = ::pread(fd(), buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      off += n;
    }
    return out;
  }

 private:
  std::FILE* file_;
};

struct Fixture {
  // Must stay the first member, since the initialisers of `policies` and `stage` define flags on
  // it.
  FlagSet set{"validate"};
  std::shared_ptr<const std::string> policies = set.String("policies", ".", "policies dir");
  std::shared_ptr<const std::string> stage = set.String("evaluation-stage", "", "stage");
  std::shared_ptr<ListValue> list = std::make_shared<ListValue>();
  Output out;
  Fixture() {
    set.Var(list, "input", "input");
    // Runs after all members are built, so the descriptor is already open.
    set.SetOutput(out.fd());
  }
};

// The entries are in name order, not the order of definition. Only `policies` has a default that
// is not empty, so only it shows one.
constexpr const char* kUsage =
    "Usage of validate:\n"
    "  -evaluation-stage\n"
    "    \tstage\n"
    "  -input\n"
    "    \tinput\n"
    "  -policies\n"
    "    \tpolicies dir (default \".\")\n";

TEST(FlagSetTest, ParseTable) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string policies;
    std::vector<std::string> items;
    // What Args() must return, for failed parses as well: a rejected flag and its value are gone,
    // but an argument with bad syntax is still there.
    std::vector<std::string> rest;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, ".", {}, {}, ""},
      {"one dash, blank", {"-policies", "p"}, "p", {}, {}, ""},
      {"two dashes, blank", {"--policies", "p"}, "p", {}, {}, ""},
      {"one dash, equals", {"-policies=p"}, "p", {}, {}, ""},
      {"two dashes, equals", {"--policies=a=b"}, "a=b", {}, {}, ""},
      {"equals with empty value", {"-policies="}, "", {}, {}, ""},
      {"blank value that looks like a flag", {"-policies", "-x"}, "-x", {}, {}, ""},
      {"last text wins", {"-policies", "a", "--policies=b"}, "b", {}, {}, ""},
      {"repeated value flag",
       {"-input", "a", "--input=b", "-input", "c"},
       ".",
       {"a", "b", "c"},
       {},
       ""},
      {"stop at the first positional argument",
       {"-input", "a", "pos", "-input", "b"},
       ".",
       {"a"},
       {"pos", "-input", "b"},
       ""},
      {"a lone dash is positional", {"-", "-input", "a"}, ".", {}, {"-", "-input", "a"}, ""},
      {"double dash is consumed",
       {"-input", "a", "--", "-input", "b"},
       ".",
       {"a"},
       {"-input", "b"},
       ""},
      {"double dash at the end", {"--"}, ".", {}, {}, ""},
      {"repeated flag with a failing Set",
       {"-input", "a", "-input", "bad", "-input", "c"},
       ".",
       {"a"},
       {"-input", "c"},
       "invalid value \"bad\" for flag -input: not accepted"},
      {"undefined flag",
       {"-input", "a", "--nope=1", "x"},
       ".",
       {"a"},
       {"x"},
       "flag provided but not defined: -nope"},
      {"missing argument", {"-policies"}, ".", {}, {}, "flag needs an argument: -policies"},
      {"three dashes",
       {"---policies", "p"},
       ".",
       {},
       {"---policies", "p"},
       "bad flag syntax: ---policies"},
      {"equals without a name", {"-=p"}, ".", {}, {"-=p"}, "bad flag syntax: -=p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, since list items and text values would otherwise carry over.
    Fixture f;
    const std::optional<errors::Error> err = f.set.Parse(c.args);
    EXPECT_TRUE(f.set.Parsed());
    EXPECT_EQ(*f.policies, c.policies);
    EXPECT_EQ(f.list->items, c.items);
    EXPECT_EQ(f.set.Args(), c.rest);
    if (c.error.empty()) {
      EXPECT_FALSE(err.has_value());
      // A successful parse must write nothing.
      EXPECT_EQ(f.out.Read(), "");
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->Message(), c.error);
      // The message, then the usage listing, in one write.
      EXPECT_EQ(f.out.Read(), c.error + "\n" + kUsage);
    }
  }
}

TEST(FlagSetTest, UsageShowsValueDefaultsQuoted) {
  FlagSet set("test");
  auto list = std::make_shared<ListValue>();
  // Set before Var is called, because the default text is taken at that moment. The inner quote
  // must come out escaped.
  list->items = {"a\"b"};
  set.Var(list, "x", "things");
  EXPECT_EQ(set.Usage(), "Usage of test:\n  -x\n    \tthings (default \"a\\\"b\")\n");
  // The default is taken when the flag is defined, not when the usage is shown.
  ASSERT_FALSE(set.Parse({"-x", "c"}).has_value());
  EXPECT_EQ(set.Usage(), "Usage of test:\n  -x\n    \tthings (default \"a\\\"b\")\n");
}

// The second definition of the name aborts even though its default and usage are the same.
TEST(FlagSetDeathTest, RedefinitionAborts) {
  EXPECT_DEATH(
      {
        FlagSet set("x");
        set.String("a", "", "");
        set.String("a", "", "");
      },
      "flag redefined: a");
}

}  // namespace
}  // namespace ovpolicy::flags
