// Reading type constraints, applying their defaults and decoding bodies into records.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test/configs/test_file.h"
#include "vyr/ext/typeexpr/type_constraint.h"
#include "vyr/vyrdecode/decode.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace vd = ovpolicy::vyr::vyrdecode;
namespace te = ovpolicy::vyr::ext::typeexpr;
namespace vs = ovpolicy::vyr::vyrsyntax;
using ovpolicy::value::TypedValue;

const char* const kType =
    "list(object({name = string, size = optional(number, 1), tags = optional(map(string), {}), "
    "rules = optional(list(object({id = string, enabled = optional(bool, true)})), [])}))";

std::shared_ptr<const ovpolicy::vyr::Expression> Parse(const std::string& src) {
  return vs::ParseExpression(src, "b.vyr", ovpolicy::vyr::kInitialPos).Expr;
}

void BM_TypeConstraintWithDefaults(benchmark::State& state) {
  auto expr = Parse(kType);
  for (auto _ : state) benchmark::DoNotOptimize(te::TypeConstraintWithDefaults(*expr));
}
BENCHMARK(BM_TypeConstraintWithDefaults);

// Defaults applied to a list of `n` objects, each with two nested rules missing attributes.
void BM_ApplyDefaults(benchmark::State& state) {
  te::TypeConstraintResult type = te::TypeConstraintWithDefaults(*Parse(kType));
  std::string src = "[";
  for (int i = 0; i < state.range(0); ++i) {
    src += "{name = \"n" + std::to_string(i) + "\", rules = [{id = \"a\"}, {id = \"b\"}]},";
  }
  src += "]";
  TypedValue v = Parse(src)->Value(nullptr).Value;
  for (auto _ : state) benchmark::DoNotOptimize(type.Defaults->Apply(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyDefaults)->Arg(10)->Arg(1000);

struct Rule {
  std::string Kind, Name;
  bool Enabled = true;
  std::vector<std::string> Tags;
  ovpolicy::vyr::Range Def;
  static vd::RecordFields<Rule> DecodeFields() {
    return {vd::LabelField("kind", &Rule::Kind), vd::LabelField("name", &Rule::Name),
            vd::OptionalField("enabled", &Rule::Enabled), vd::OptionalField("tags", &Rule::Tags),
            vd::DefRangeField(&Rule::Def)};
  }
};

struct File {
  std::string Title;
  std::vector<Rule> Rules;
  static vd::RecordFields<File> DecodeFields() {
    return {vd::AttrField("title", &File::Title), vd::BlockField("rule", &File::Rules)};
  }
};

// A body of `n` labelled blocks decoded into a record with a list of block records.
void BM_DecodeBody(benchmark::State& state) {
  std::string src = "title = \"t\"\n";
  for (int i = 0; i < state.range(0); ++i) {
    src += "rule \"k\" \"r" + std::to_string(i) +
           "\" {\n  enabled = false\n  tags = [\"a\", \"b\"]\n}\n";
  }
  auto body = vs::ParseConfig(src, "b.vyr", ovpolicy::vyr::kInitialPos).File->Body;
  for (auto _ : state) {
    File f;
    benchmark::DoNotOptimize(vd::DecodeBody(body, nullptr, f));
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeBody)->Arg(10)->Arg(1000);

// A policy test file of `n` resource cases as the shared workload writes them.
std::string TestFileSource(int n) {
  std::string src;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    src += "resource \"example_bucket\" \"case_" + id + "\" {\n";
    if (i % 5 == 4) src += "  expect_failure = true\n";
    src += "  attrs = {\n    name       = \"bucket-" + id +
           "\"\n    versioning = " + (i % 5 == 4 ? "false" : "true") + "\n  }\n}\n\n";
  }
  return src;
}

// Parsing a policy test file of `n` cases: the scanner, the parser and the tree.
void BM_ParseTestFile(benchmark::State& state) {
  const std::string src = TestFileSource(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vs::ParseConfig(src, "t.policytest.vyr", ovpolicy::vyr::kInitialPos));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseTestFile)->Arg(1000);

// Decoding a parsed policy test file of `n` cases into its cases: each block and attribute
// taken from the tree with its ranges, as the test command reads a file.
void BM_DecodeTestFile(benchmark::State& state) {
  const std::string src = TestFileSource(static_cast<int>(state.range(0)));
  auto body = vs::ParseConfig(src, "t.policytest.vyr", ovpolicy::vyr::kInitialPos).File->Body;
  for (auto _ : state) {
    ovpolicy::test::configs::TestFile f;
    benchmark::DoNotOptimize(vd::DecodeBody(body, nullptr, f));
    if (f.Resources.size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("the cases were not all decoded");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeTestFile)->Arg(1000);

}  // namespace
