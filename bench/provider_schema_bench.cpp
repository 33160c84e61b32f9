// The schema call of protocol 6 through the plugin host to ovtestplugin --provider: a response
// of about 5 MB (2,600 resource types of 25 attributes) beside an empty one on a second
// provider, timed alternately in wall-clock milliseconds, medians and their ratio; and the
// decoding of the same 5 MB alone.
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>
#include <grpcpp/client_context.h>
#include <unistd.h>

#include <any>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "internal/ovplugin6/provider_client.h"
#include "internal/providerprobe/probe.h"
#include "paired.h"
#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "vyrlog/logger.h"

namespace {

namespace pb = ::ovplugin6;
using ovpolicy::internal::ovplugin6::ProviderClient;

// A large schema in text format, the shape providers really send: many resource types with
// many attributes each.
std::string LargeSchemaText() {
  std::string text;
  for (int r = 0; r < 2600; ++r) {
    text += "resource_schemas { key: \"resource_type_" + std::to_string(r) + "\" value { block {";
    for (int a = 0; a < 25; ++a) {
      text += " attributes { name: \"attribute_" + std::to_string(a) +
              "\" type: \"[\\\"list\\\",\\\"string\\\"]\" description: \"The attribute number " +
              std::to_string(a) + " of this resource type.\" optional: true }";
    }
    text += " } } }\n";
  }
  return text;
}

// One started provider and its protocol 6 client; killed when the process ends.
struct Provider {
  explicit Provider(const std::string& responseText) {
    file = "/tmp/provider_schema_bench_" + std::to_string(::getpid()) + "_" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt";
    std::ofstream(file) << responseText;
    auto config =
        ovpolicy::plugrine::ProviderPluginConfig(OVTESTPLUGIN, ovpolicy::vyrlog::NullLogger());
    config->Cmd->Args = {"--provider", "--version", "6", file};
    config->VersionedPlugins = ovpolicy::internal::providerprobe::ProviderPlugins();
    plugin = ovpolicy::plugrine::NewClient(config);
    auto conn = plugin->GetClient();
    if (!conn.ok()) return;
    auto dispensed = conn.value()->Dispense("provider");
    if (dispensed.ok()) client = std::any_cast<std::shared_ptr<ProviderClient>>(dispensed.value());
  }
  ~Provider() {
    plugin->Kill();
    ::unlink(file.c_str());
  }
  // Wall-clock seconds of one schema call; negative when it failed.
  double Call(size_t* bytes) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    const auto start = std::chrono::steady_clock::now();
    auto result = client->GetProviderSchema(&context, {});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double s = std::chrono::duration<double>(elapsed).count();
    if (!result.ok()) return -1;
    if (bytes != nullptr) *bytes = result.value().ByteSizeLong();
    return s;
  }
  std::string file;
  std::shared_ptr<ovpolicy::plugrine::Client> plugin;
  std::shared_ptr<ProviderClient> client;
};

void BM_SchemaCall5MBvsEmpty(benchmark::State& state) {
  static Provider large(LargeSchemaText());
  static Provider empty("");
  if (!large.client || !empty.client) {
    state.SkipWithError("the providers did not start");
    return;
  }
  size_t bytes = 0;
  ovpolicy::bench::PairedMedians(
      state, "schema5mb", [&] { return large.Call(&bytes); }, "empty",
      [&] { return empty.Call(nullptr); });
  state.counters["response_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SchemaCall5MBvsEmpty)->Iterations(30)->Unit(benchmark::kMillisecond);

// Decoding alone: the share of the call that is the message parser's.
void BM_Decode5MB(benchmark::State& state) {
  pb::GetProviderSchema_Response response;
  google::protobuf::TextFormat::ParseFromString(LargeSchemaText(), &response);
  const std::string wire = response.SerializeAsString();
  for (auto _ : state) {
    pb::GetProviderSchema_Response decoded;
    benchmark::DoNotOptimize(decoded.ParseFromString(wire));
  }
  state.counters["response_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_Decode5MB)->Unit(benchmark::kMillisecond);

}  // namespace
