// Fuzz target: a policy plugin's answer to the function listing, as the wire bytes of its
// ListFunctionsResponse. The plugin client reads every function's parameters, variadic parameter
// and return type from their type JSON; each function it keeps becomes the row policies call,
// which is then called with a null of every parameter's type: the arguments are encoded as
// MessagePack against those types and the plugin's answer (the first argument's bytes, echoed)
// is read against the return type.
#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugin.grpc.pb.h"
#include "policy/plugins/plugin_client.h"
#include "policy/plugins/plugin_client_grpc.h"
#include "policy/runtime/plugin_function.h"
#include "trace/context.h"
#include "value/function.h"
#include "value/value.h"

namespace {

using namespace ovpolicy;

// How many arguments one call passes at most, and how many functions are called.
constexpr std::size_t kMaxArgs = 8;
constexpr std::size_t kMaxCalls = 16;

// A plugin connection that answers the listing with the input's bytes, parsed as the transport
// parses a response, and every call by echoing the first argument. Thread-safety: one thread.
class ListingStub final : public protocol::Plugin::StubInterface {
 public:
  explicit ListingStub(std::string_view wire) : wire_(wire) {}

  grpc::Status ListFunctions(grpc::ClientContext*, const protocol::ListFunctionsRequest&,
                             protocol::ListFunctionsResponse* response) override {
    if (!response->ParseFromArray(wire_.data(), static_cast<int>(wire_.size()))) {
      return {grpc::StatusCode::INTERNAL, "Failed to parse server response"};
    }
    return grpc::Status::OK;
  }
  grpc::Status ExecuteFunction(grpc::ClientContext*, const protocol::ExecuteFunctionRequest& req,
                               protocol::ExecuteFunctionResponse* response) override {
    if (req.arguments_size() > 0) response->set_result(req.arguments(0));
    return grpc::Status::OK;
  }
  grpc::Status Setup(grpc::ClientContext*, const protocol::PluginSetupRequest&,
                     protocol::PluginSetupResponse*) override {
    return grpc::Status::OK;
  }

 private:
  using Cq = grpc::CompletionQueue;
  template <class R>
  using Reader = grpc::ClientAsyncResponseReaderInterface<R>;
  Reader<protocol::ExecuteFunctionResponse>* AsyncExecuteFunctionRaw(
      grpc::ClientContext*, const protocol::ExecuteFunctionRequest&, Cq*) override {
    return nullptr;
  }
  Reader<protocol::ExecuteFunctionResponse>* PrepareAsyncExecuteFunctionRaw(
      grpc::ClientContext*, const protocol::ExecuteFunctionRequest&, Cq*) override {
    return nullptr;
  }
  Reader<protocol::ListFunctionsResponse>* AsyncListFunctionsRaw(
      grpc::ClientContext*, const protocol::ListFunctionsRequest&, Cq*) override {
    return nullptr;
  }
  Reader<protocol::ListFunctionsResponse>* PrepareAsyncListFunctionsRaw(
      grpc::ClientContext*, const protocol::ListFunctionsRequest&, Cq*) override {
    return nullptr;
  }
  Reader<protocol::PluginSetupResponse>* AsyncSetupRaw(grpc::ClientContext*,
                                                       const protocol::PluginSetupRequest&,
                                                       Cq*) override {
    return nullptr;
  }
  Reader<protocol::PluginSetupResponse>* PrepareAsyncSetupRaw(grpc::ClientContext*,
                                                              const protocol::PluginSetupRequest&,
                                                              Cq*) override {
    return nullptr;
  }

  std::string_view wire_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  auto rpc = std::make_shared<policy::plugins::detail::PluginRpc>();
  rpc->Stub = std::make_unique<ListingStub>(wire);
  auto client = std::make_shared<policy::plugins::PluginClient>(std::move(rpc));
  const trace::Context ctx;
  policy::plugins::ListFunctionsResult listed = client->ListFunctions(ctx);
  std::size_t calls = 0;
  for (const auto& [name, fn] : listed.Functions) {
    if (calls++ == kMaxCalls) break;
    auto row = policy::runtime::PluginFunction(ctx, client, name, fn);
    std::vector<value::TypedValue> args;
    for (const value::Parameter& p : fn.Params) {
      if (args.size() == kMaxArgs) break;
      args.push_back(value::NullVal(p.Type));
    }
    (void)row->ReturnType(args);
    (void)row->Call(args);
    if (fn.VarParam && args.size() < kMaxArgs) {
      args.push_back(value::NullVal(fn.VarParam->Type));
      (void)row->Call(args);
    }
  }
  return 0;
}
