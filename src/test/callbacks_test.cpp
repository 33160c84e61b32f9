/*
 * Parses a small policy test file, builds lookup callbacks over its blocks and checks what they
 * return for a type and a filter. The fixture's setup decodes the source, overrides two resources
 * with prepared values and supplies a ready evaluation context, so the tests differ only in the
 * lookups they make. One test goes without the fixture to cover callbacks that have nothing to
 * search, and the last runs the same lookups from several threads.
 */
#include "test/callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "value/type.h"
#include "value/value.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::test {
namespace {

using value::TypedValue;
using value::ValueType;

// The order of the blocks matters, because lookups scan them from top to bottom and the setup
// picks resources by index. `local.size` resolves through the fixture's context, while
// `local.missing` is absent from it, so evaluating a block that uses it fails.
constexpr const char* kSource = R"(
resource "t_a" "first" {
  attrs = { name = "one", size = local.size }
}
resource "t_a" "prepared_unknown" {
  attrs = { name = "two" }
}
resource "t_a" "prepared_null" {}
resource "t_a" "skipped" {
  skip  = true
  attrs = { name = "four", size = 2 }
}
resource "t_b" "plain" {
  attrs = "text"
}
resource "T_A" "other_case" {
  attrs = { name = "one" }
}
data "d" "broken" {
  attrs = { v = local.missing }
}
data "e" "first" {
  attrs = { k = "x", n = 1 }
}
data "e" "second" {
  attrs = { k = "x", n = 2 }
}
data "f" "broken" {
  attrs = { k = local.missing }
}
data "f" "good" {
  attrs = { k = "y" }
}
)";

TypedValue Obj(std::vector<std::pair<std::string, TypedValue>> attrs) {
  return value::ObjectVal(std::move(attrs)).value();
}

// The callbacks hold pointers into `file_` and `prepared_`, so these members must stay in place
// while `cb_` is used. Declaring `cb_` last means it is destroyed first.
class CallbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = vyr::vyrsyntax::ParseConfig(kSource, "c.policytest.vyr", vyr::kInitialPos);
    ASSERT_FALSE(r.Diags.HasErrors()) << r.Diags.Error();
    auto diags = vyr::vyrdecode::DecodeBody(r.File->Body, nullptr, file_);
    ASSERT_FALSE(diags.HasErrors()) << diags.Error();
    // Stops before the indexing below if a block was lost; indexes 1 and 2 must be
    // `prepared_unknown` and `prepared_null`.
    ASSERT_EQ(file_.Resources.size(), 6u);
    // Prepared values are keyed by the address of the resource, so `file_.Resources` must not grow
    // or be moved after this. Resources without an entry have their `attrs` evaluated instead.
    prepared_[&file_.Resources[1]] = value::UnknownVal(ValueType::EmptyObject());
    prepared_[&file_.Resources[2]] = value::NullVal(ValueType::EmptyObject());
    ctx_ = vyr::EvalContext::New(
        vyr::EvalContext::VariableMap{{"local", Obj({{"size", value::NumberIntVal(7)}})}});
    // The context is passed ready made, so `MakeCtx` stays empty and lookups use `ctx_` directly.
    cb_ = MakeCallbacks({&file_.Resources, &prepared_, ctx_, &file_.Datasources});
  }

  // Flattens a result or an error into one string, so that a test can compare either outcome with
  // a single check; the "error: " prefix tells them apart.
  std::string Resources(std::string_view type, const TypedValue& filter) const {
    auto got = cb_.GetResources(trace::Context(), type, filter);
    if (!got) return "error: " + got.error().Message();
    return got.value().DebugString();
  }

  std::string Data(std::string_view type, const TypedValue& filter) const {
    auto got = cb_.GetDataSource(trace::Context(), type, filter);
    if (!got) return "error: " + got.error().Message();
    return got.value().DebugString();
  }

  configs::TestFile file_;
  ResourceValues prepared_;
  std::shared_ptr<const vyr::EvalContext> ctx_;
  policy::lang::Callbacks cb_;
};

TEST_F(CallbacksTest, ResourceLookups) {
  // The size 7 comes from `local.size` in the fixture's context, so this value also shows that
  // `attrs` were evaluated with it.
  const TypedValue one = Obj({{"name", value::StringVal("one")}, {"size", value::NumberIntVal(7)}});
  const TypedValue four =
      Obj({{"name", value::StringVal("four")}, {"size", value::NumberIntVal(2)}});
  // Matches come back in file order: the evaluated first block, the null prepared one as an empty
  // object, then the block marked `skip`, which lookups do not leave out.
  const TypedValue all = value::TupleVal({one, value::EmptyObjectVal(), four}).value();
  const TypedValue emptyList = value::ListValEmpty(ValueType::Dynamic());
  // A filter attribute the candidate lacks is no match even when the wanted value is null. The
  // "t_b" candidate is a string: an empty filter accepts it before attributes are looked at, and
  // any named attribute rejects it.
  const struct {
    const char* name;
    std::string type;
    TypedValue filter;
    TypedValue want;
  } cases[] = {
      // The unknown prepared value is never returned; the null one is an empty object.
      {"empty filter", "t_a", value::EmptyObjectVal(), all},
      {"by name", "t_a", Obj({{"name", value::StringVal("one")}}), value::TupleVal({one}).value()},
      {"skipped found", "t_a", Obj({{"size", value::NumberIntVal(2)}}),
       value::TupleVal({four}).value()},
      {"key the candidate lacks", "t_a", Obj({{"color", value::NullVal(ValueType::String())}}),
       emptyList},
      {"unknown filter value", "t_a", Obj({{"name", value::UnknownVal(ValueType::String())}}),
       emptyList},
      {"marked filter value", "t_a",
       Obj({{"name", value::StringVal("one").Mark(value::SensitiveMark())}}),
       value::TupleVal({one}).value()},
      {"type without blocks", "t_z", value::EmptyObjectVal(), emptyList},
      {"case matters", "T_a", value::EmptyObjectVal(), emptyList},
      {"plain candidate, empty filter", "t_b", value::EmptyObjectVal(),
       value::TupleVal({value::StringVal("text")}).value()},
      {"plain candidate, filter", "t_b", Obj({{"name", value::StringVal("x")}}), emptyList},
  };
  for (const auto& c : cases) {
    auto got = cb_.GetResources(trace::Context(), c.type, c.filter);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_TRUE(got.value().RawEquals(c.want)) << c.name << ": " << got.value().DebugString();
  }
}

TEST_F(CallbacksTest, DataSourceLookups) {
  EXPECT_EQ(Data("e", Obj({{"k", value::StringVal("x")}})),
            Data("e", Obj({{"n", value::NumberIntVal(1)}})))
      << "the first matching block is returned";
  // Both "e" blocks share `k`, so filtering on `n` = 2 has to pass over the first one and reach
  // the second.
  EXPECT_NE(Data("e", Obj({{"n", value::NumberIntVal(2)}})).find("2"), std::string::npos);
  EXPECT_EQ(Data("e", Obj({{"k", value::StringVal("z")}})),
            "error: datasource with requested type and attributes not found");
  // A failing block before a matching one ends the lookup with its error.
  const std::string broken = Data("f", Obj({{"k", value::StringVal("y")}}));
  // `rfind` with position 0 tests for a prefix. The next check makes sure the error came from
  // evaluating the block, not from running out of blocks.
  EXPECT_EQ(broken.rfind("error: ", 0), 0u) << broken;
  EXPECT_EQ(broken.find("not found"), std::string::npos) << broken;
  // A block of another type is never evaluated, so "d" breaks nothing else.
  EXPECT_EQ(Data("d", value::EmptyObjectVal()).rfind("error: ", 0), 0u);
}

// With default sources every pointer is null, so both scans are skipped: resources give an empty
// list, while a data source gives an error.
TEST(CallbacksEmptyTest, ProviderAndModuleCasesFindNothing) {
  const policy::lang::Callbacks cb = MakeCallbacks({});
  auto res = cb.GetResources(trace::Context(), "t_a", value::EmptyObjectVal());
  ASSERT_TRUE(res);
  EXPECT_TRUE(res.value().RawEquals(value::ListValEmpty(ValueType::Dynamic())));
  auto data = cb.GetDataSource(trace::Context(), "e", value::EmptyObjectVal());
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().Message(), "datasource with requested type and attributes not found");
}

// The engine calls the lookups from its tasks at once; every call sees the same answers.
TEST_F(CallbacksTest, EightThreadsAtOnce) {
  // The expected strings are taken on one thread before the others start.
  const std::string wantResources = Resources("t_a", Obj({{"name", value::StringVal("one")}}));
  const std::string wantData = Data("e", Obj({{"k", value::StringVal("x")}}));
  // Sized up front so that no thread reallocates it. Each thread writes its own two slots, for
  // example 6 and 7 for thread 3, so no lock is needed.
  std::vector<std::string> got(8 * 2);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          got[t * 2] = Resources("t_a", Obj({{"name", value::StringVal("one")}}));
          got[t * 2 + 1] = Data("e", Obj({{"k", value::StringVal("x")}}));
          // Leaves at the first mismatch, so a later correct round cannot overwrite the wrong
          // answer before it is checked.
          if (got[t * 2] != wantResources || got[t * 2 + 1] != wantData) return;
        }
      });
    }
    // The results may be read only after the joins.
    for (auto& th : threads) th.join();
  }
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(got[t * 2], wantResources) << "thread " << t;
    EXPECT_EQ(got[t * 2 + 1], wantData) << "thread " << t;
  }
}

}  // namespace
}  // namespace ovpolicy::test
