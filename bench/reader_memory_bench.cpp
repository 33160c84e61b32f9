// Peak memory of the readers per input byte: a 20 MB schema-cache file, a 50 MB policy file of
// locals (native syntax and JSON form, through the file parser as the commands read it) and a
// 10 MB ParseConfig input. Each counter `peak_over_input` is the highest number of heap and
// arena bytes one read held at once (the file's bytes and the result included) divided by the
// input's size; `input_MB` is that size. Iterations time the read itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/schemacache/schema_cache.h"
#include "peak_heap.h"
#include "policy_source.h"
#include "value/type.h"
#include "vyr/vyrparse/parser.h"
#include "vyr/vyrsyntax/parse.h"

namespace {

namespace schemacache = ovpolicy::internal::schemacache;
namespace schemaconvert = ovpolicy::internal::schemaconvert;
using ovpolicy::value::Attribute;
using ovpolicy::value::ValueType;

// A temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "reader_memory-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::uintmax_t FileSize(const std::string& path) { return std::filesystem::file_size(path); }

// A resource type as providers describe them: scalar attributes, tags, and nested blocks of
// objects, one of them two levels deep with optional attributes.
ValueType ResourceType(int i) {
  std::vector<Attribute> attrs;
  const std::string n = std::to_string(i);
  for (int a = 0; a < 24; ++a) {
    const ValueType& t = a % 3 == 0   ? ValueType::String()
                         : a % 3 == 1 ? ValueType::Number()
                                      : ValueType::Bool();
    attrs.push_back({"attribute_" + std::to_string(a) + "_" + n, t});
  }
  attrs.push_back({"tags", ValueType::Map(ValueType::String())});
  attrs.push_back({"zones", ValueType::Set(ValueType::String())});
  std::vector<Attribute> inner;
  for (int a = 0; a < 8; ++a) inner.push_back({"inner_" + std::to_string(a), ValueType::String()});
  auto deep = ValueType::ObjectWithOptional(
      {{"port", ValueType::Number()}, {"cidr_blocks", ValueType::List(ValueType::String())}},
      {"cidr_blocks"});
  inner.push_back({"rules", ValueType::List(deep.value())});
  attrs.push_back({"ingress", ValueType::List(ValueType::Object(inner))});
  attrs.push_back({"egress", ValueType::Set(ValueType::Object(std::move(inner)))});
  attrs.push_back({"pair", ValueType::Tuple({ValueType::String(), ValueType::Number()})});
  return ValueType::Object(std::move(attrs));
}

// A small resource type: an id, a name and tags.
ValueType SmallResourceType(int i) {
  return ValueType::Object({{"id", ValueType::String()},
                            {"name_" + std::to_string(i), ValueType::String()},
                            {"tags", ValueType::Map(ValueType::String())}});
}

// Writes a schema-cache file of about `bytes` bytes of types made by `make` through the cache
// writer; its path.
std::string WriteSchemaCacheFile(const TempDir& dir, std::size_t bytes, ValueType (*make)(int)) {
  const std::string path = dir.path() + "/schema.json";
  auto s = std::make_shared<schemaconvert::ProviderSchema>();
  s->Provider = make(0);
  const std::size_t perType = schemacache::EncodeCachedType(make(0)).value().size() + 24;
  const int types = static_cast<int>(bytes / perType);
  for (int i = 0; i < types; ++i) {
    if (i % 4 == 3) {
      s->DataSources["example_data_" + std::to_string(i)] = make(i);
    } else {
      s->Resources["example_resource_" + std::to_string(i)] = make(i);
    }
  }
  if (schemacache::WriteCachedProviderSchema(path, s)) std::abort();
  return path;
}

void SchemaCacheReadPeak(benchmark::State& state, ValueType (*make)(int)) {
  TempDir dir;
  const std::string path = WriteSchemaCacheFile(dir, std::size_t{20} << 20, make);
  const double size = static_cast<double>(FileSize(path));
  const std::int64_t peak = ovpolicy::bench::PeakHeapBytes([&] {
    auto got = schemacache::ReadCachedProviderSchema(path);
    if (!got.ok()) std::abort();
    benchmark::DoNotOptimize(got);
  });
  for (auto _ : state) {
    auto got = schemacache::ReadCachedProviderSchema(path);
    if (!got.ok()) std::abort();
    benchmark::DoNotOptimize(got);
  }
  state.counters["input_MB"] = size / (1 << 20);
  state.counters["peak_over_input"] = static_cast<double>(peak) / size;
}

// Provider-sized resource types of about 3 KB each.
void BM_SchemaCacheReadPeak(benchmark::State& state) { SchemaCacheReadPeak(state, ResourceType); }
BENCHMARK(BM_SchemaCacheReadPeak)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resource types of three attributes: the most entries and nodes per byte.
void BM_SchemaCacheSmallTypesReadPeak(benchmark::State& state) {
  SchemaCacheReadPeak(state, SmallResourceType);
}
BENCHMARK(BM_SchemaCacheSmallTypesReadPeak)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same locals in the JSON form.
std::string JsonLocals(std::size_t bytes) {
  std::string out = "{\"locals\":{\n";
  out.reserve(bytes + 256);
  for (int i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) out += ",\n";
    out += "\"name_" + n + "\":\"value-" + n + "-abcdefgh\",\n";
    out += "\"num_" + n + "\":\"${" + n + " * 2 + 1}\",\n";
    out += "\"list_" + n + "\":[\"a\",\"b\"," + n + "],\n";
    out += "\"obj_" + n + "\":{\"k\":\"v" + n + "\",\"n\":" + n + "},\n";
    out += "\"tmpl_" + n + "\":\"x-${local.num_" + n + "}-y\"";
  }
  out += "}}\n";
  return out;
}

void ParseFilePeak(benchmark::State& state, const std::string& name, const std::string& text) {
  TempDir dir;
  const std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  const double size = static_cast<double>(text.size());
  auto parse = [&] {
    ovpolicy::vyr::vyrparse::Parser parser;
    auto got = parser.ParseFile(path);
    if (got.File == nullptr || !got.Diags.empty()) std::abort();
    benchmark::DoNotOptimize(got);
  };
  const std::int64_t peak = ovpolicy::bench::PeakHeapBytes(parse);
  for (auto _ : state) parse();
  state.counters["input_MB"] = size / (1 << 20);
  state.counters["peak_over_input"] = static_cast<double>(peak) / size;
}

void BM_NativeLocalsFilePeak(benchmark::State& state) {
  ParseFilePeak(state, "locals.policy.vyr", ovpolicy::bench::NativeLocals(std::size_t{50} << 20));
}
BENCHMARK(BM_NativeLocalsFilePeak)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JsonLocalsFilePeak(benchmark::State& state) {
  ParseFilePeak(state, "locals.policy.json", JsonLocals(std::size_t{50} << 20));
}
BENCHMARK(BM_JsonLocalsFilePeak)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseConfigPeak(benchmark::State& state) {
  const std::string src = ovpolicy::bench::PolicySource(std::size_t{10} << 20);
  auto parse = [&] {
    auto r = ovpolicy::vyr::vyrsyntax::ParseConfig(src, "policy.vyr", ovpolicy::vyr::kInitialPos);
    if (!r.Diags.empty()) std::abort();
    benchmark::DoNotOptimize(r.File);
  };
  const std::int64_t peak = ovpolicy::bench::PeakHeapBytes(parse);
  for (auto _ : state) parse();
  state.counters["input_MB"] = static_cast<double>(src.size()) / (1 << 20);
  state.counters["peak_over_input"] = static_cast<double>(peak) / static_cast<double>(src.size());
}
BENCHMARK(BM_ParseConfigPeak)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
