/*
 * Turns plugin operations into blocking gRPC calls on one stub. A client is built from a channel,
 * then given its name, kill function and stderr buffer by Attach, which must happen before other
 * threads use it because those fields are written without a lock. Each call opens a span, builds a
 * fresh CallContext from the span's context so that deadline and cancellation carry over, and
 * turns a failed status into text for both the span and the caller. Stop runs the kill function
 * once.
 */
#include "policy/plugins/plugin_client.h"

#include <grpcpp/client_context.h>

#include <chrono>
#include <map>
#include <stop_token>
#include <utility>
#include <vector>

#include "grpcstatus/status_text.h"
#include "policy-plugin/proto/parameter.h"
#include "policy/diagnostics/builder.h"
#include "policy/plugins/plugin_client_grpc.h"
#include "trace/span.h"
#include "value/msgpack.h"
#include "value/type_json.h"
#include "value/value.h"

namespace ovpolicy::policy::plugins {

namespace {

// A call context that follows `ctx`: its deadline, and a cancellation when it is stopped.
class CallContext {
 public:
  // If the context is already stopped, the callback runs inside this constructor, which works
  // because call_ is built first.
  explicit CallContext(const trace::Context& ctx)
      : stop_(ctx.StopToken(), [this] { call_.TryCancel(); }) {
    if (ctx.Deadline()) {
      // The call is given a system-clock time, so the time left is carried over, not the deadline
      // itself: 100 ms left becomes the system time now plus 100 ms. A deadline already past gives
      // a negative rest, and the call then fails as expired.
      auto left = *ctx.Deadline() - trace::Context::Clock::now();
      call_.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
    }
  }
  grpc::ClientContext* get() { return &call_; }

 private:
  grpc::ClientContext call_;  // must outlive the stop callback, which refers to it
  std::stop_callback<std::function<void()>> stop_;
};

vyr::DiagnosticPtr ListError(std::string summary, std::string detail) {
  return diagnostics::Error(std::move(summary)).WithDetail(std::move(detail)).Build();
}

}  // namespace

std::shared_ptr<PluginClient> NewPluginClient(
    const std::shared_ptr<grpc::ChannelInterface>& channel) {
  auto rpc = std::make_shared<detail::PluginRpc>();
  rpc->Stub = protocol::Plugin::NewStub(channel);
  return std::make_shared<PluginClient>(std::move(rpc));
}

PluginClient::PluginClient(std::shared_ptr<detail::PluginRpc> rpc) : rpc_(std::move(rpc)) {}

// onStop_ is destroyed first, and its destructor waits for a callback running on another thread,
// so that Stop still finds kill_ and stopped_ alive.
PluginClient::~PluginClient() = default;

void PluginClient::Attach(std::string name, std::function<void()> kill,
                          std::shared_ptr<StderrBuffer> stderrText, const trace::Context& ctx) {
  name_ = std::move(name);
  kill_ = std::move(kill);
  stderr_ = std::move(stderrText);
  // The fields above are set first because a context that is already stopped runs Stop right here,
  // and Stop uses up its one run even when kill_ is still empty.
  if (ctx.StopToken().stop_possible()) {
    onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        ctx.StopToken(), std::function<void()>([this] { Stop(); }));
  }
}

std::optional<errors::Error> PluginClient::Setup(const trace::Context& ctx) const {
  trace::Span span(ctx, "policy.plugin.setup_rpc");
  span.SetAttribute("policy.plugin.name", name_);
  CallContext call(span.GetContext());
  protocol::PluginSetupRequest req;
  protocol::PluginSetupResponse resp;
  grpc::Status s = rpc_->Stub->Setup(call.get(), req, &resp);
  if (!s.ok()) {
    std::string text = grpcstatus::Text(s);
    span.SetError(text);
    return errors::Error(text);
  }
  return std::nullopt;
}

ListFunctionsResult PluginClient::ListFunctions(const trace::Context& ctx) const {
  trace::Span span(ctx, "policy.plugin.list_functions");
  span.SetAttribute("policy.plugin.name", name_);
  CallContext call(span.GetContext());
  protocol::ListFunctionsRequest req;
  protocol::ListFunctionsResponse resp;
  ListFunctionsResult res;
  grpc::Status s = rpc_->Stub->ListFunctions(call.get(), req, &resp);
  if (!s.ok()) {
    std::string text = grpcstatus::Text(s);
    span.SetError(text);
    res.Diags.Append(ListError("Failed to list functions", text));
    return res;
  }
  // Name order, so the diagnostics come in the same order on every run.
  std::map<std::string, const protocol::Function*> byName;
  // byName points into resp, which must stay alive and unchanged until the loop below ends.
  for (const auto& [name, f] : resp.functions()) byName.emplace(name, &f);
  for (const auto& [name, f] : byName) {
    Function out;
    bool ok = true;
    for (int i = 0; i < f->parameters_size() && ok; ++i) {
      auto p = policy_plugin::proto::ToFunctionParameter(f->parameters(i));
      if (!p) {
        // Only the first bad parameter of a function is reported; its variadic parameter and
        // return type are then not looked at.
        res.Diags.Append(ListError(
            "Invalid parameter",
            "Invalid parameter at index " + std::to_string(i) + ": " + p.error().Message() + "."));
        ok = false;
        break;
      }
      out.Params.push_back(std::move(p).value());
    }
    if (!ok) continue;
    if (f->has_variadic_parameter()) {
      auto p = policy_plugin::proto::ToFunctionParameter(f->variadic_parameter());
      if (!p) {
        res.Diags.Append(ListError("Invalid variadic parameter",
                                   "Invalid variadic parameter: " + p.error().Message() + "."));
        continue;
      }
      out.VarParam = std::move(p).value();
    }
    auto ret = value::TypeFromJson(f->return_type());
    if (!ret) {
      res.Diags.Append(
          ListError("Invalid return type", "Invalid return type: " + ret.error().Message() + "."));
      continue;
    }
    out.Description = f->description();
    out.Type = value::StaticReturnType(std::move(ret).value());
    res.Functions.emplace(name, std::move(out));
  }
  return res;
}

CallResult PluginClient::ExecuteFunction(const trace::Context& ctx, std::string_view name,
                                         const value::ValueType& returnType,
                                         std::span<const value::ValueType> paramTypes,
                                         const std::optional<value::ValueType>& varType,
                                         std::span<const value::TypedValue> args) const {
  trace::Span span(ctx, "policy.plugin.execute_function");
  span.SetAttribute("policy.plugin.name", name_);
  span.SetAttribute("policy.plugin.function", name);
  span.SetAttribute("policy.plugin.args.count", static_cast<std::int64_t>(args.size()));
  protocol::ExecuteFunctionRequest req;
  req.set_name(std::string(name));
  for (std::size_t i = 0; i < args.size(); ++i) {
    // With two positional types, arguments 0 and 1 use their own, and arguments from 2 on use
    // varType, or end the call when there is none.
    const value::ValueType* t = i < paramTypes.size() ? &paramTypes[i]
                                : varType             ? &*varType
                                                      : nullptr;
    if (t == nullptr) {
      span.SetError("too many arguments");
      return errors::Error("too many arguments");
    }
    auto bytes = value::MsgpackMarshal(args[i], *t);
    if (!bytes) {
      span.SetError(bytes.error().Message());
      return errors::Error(bytes.error().Message());
    }
    req.add_arguments(std::move(bytes).value());
  }
  CallContext call(span.GetContext());
  protocol::ExecuteFunctionResponse resp;
  grpc::Status s = rpc_->Stub->ExecuteFunction(call.get(), req, &resp);
  if (!s.ok()) {
    std::string text = grpcstatus::Text(s);
    span.SetError(text);
    return CallResult(value::NullVal(returnType), errors::Error(text));
  }
  // Read as the type the caller passed; this client keeps no listed types to compare it with.
  auto result = value::MsgpackUnmarshal(resp.result(), returnType);
  if (!result) return errors::Error(result.error().Message());
  return std::move(result).value();
}

void PluginClient::Stop() const {
  // A second caller on another thread waits here until the first kill has returned, so the kill
  // function must not call Stop itself.
  std::call_once(stopped_, [this] {
    if (kill_) kill_();
  });
}

// Empty before Attach, or when Attach was given no buffer.
std::string PluginClient::StderrText() const { return stderr_ ? stderr_->Text() : ""; }

}  // namespace ovpolicy::policy::plugins
