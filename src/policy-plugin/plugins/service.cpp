/*
 * Plays a Scenario as a gRPC plugin service. Setup writes the scripted text and may answer with an
 * error, ListFunctions sends the declarations, and ExecuteFunction logs the call, finds the
 * function by name and acts by its Impl. The methods only read the scenario, so concurrent calls
 * share it without a lock; only the append to the call log takes one. No method checks that Setup
 * ran first.
 */
#include "policy-plugin/plugins/service.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "strings/hex.h"
#include "sync/mutex.h"
#include "value/msgpack.h"
#include "value/type_json.h"
#include "value/value.h"

namespace ovpolicy::policy_plugin::plugins {
namespace {

// The code is cast without a range check. Code 13 becomes INTERNAL, and code 0 makes an OK status.
grpc::Status Reply(const StatusReply& s) {
  return grpc::Status(static_cast<grpc::StatusCode>(s.Code), s.Message);
}

// The type of argument `i` of `f`, or none past the parameters without a variadic one.
std::optional<value::ValueType> ArgType(const protocol::Function& f, int i) {
  const std::string* bytes = nullptr;
  // With two parameters and a variadic one, arguments 0 and 1 take their own types and argument 2
  // onwards takes the variadic type.
  if (i < f.parameters_size()) {
    bytes = &f.parameters(i).type();
  } else if (f.has_variadic_parameter()) {
    bytes = &f.variadic_parameter().type();
  }
  if (bytes == nullptr) return std::nullopt;
  auto t = value::TypeFromJson(*bytes);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

ScenarioService::ScenarioService(Scenario scenario,
                                 std::function<void(std::string_view)> writeStderr)
    : sc_(std::move(scenario)), writeStderr_(std::move(writeStderr)) {}

grpc::Status ScenarioService::Setup(grpc::ServerContext*, const protocol::PluginSetupRequest*,
                                    protocol::PluginSetupResponse*) {
  // The text goes out before the scripted error is returned, so a failing Setup still writes it.
  // The writer is tested because calling an empty std::function throws.
  if (!sc_.SetupStderr.empty() && writeStderr_) writeStderr_(sc_.SetupStderr);
  if (sc_.SetupError) return Reply(*sc_.SetupError);
  return grpc::Status::OK;
}

grpc::Status ScenarioService::ListFunctions(grpc::ServerContext*,
                                            const protocol::ListFunctionsRequest*,
                                            protocol::ListFunctionsResponse* resp) {
  for (const auto& [name, f] : sc_.Functions) (*resp->mutable_functions())[name] = f.Listed;
  return grpc::Status::OK;
}

void ScenarioService::Log(const protocol::ExecuteFunctionRequest& req) {
  if (sc_.CallLog.empty()) return;
  std::string line = req.name();
  // Arguments are logged as hex of their raw bytes, so binary data cannot break the line format: f
  // called with the bytes 01 and 22 33 logs "f 01 2233".
  for (const std::string& a : req.arguments()) {
    line += ' ';
    line += strings::HexEncode(a);
  }
  sync::MutexLock lock(logMu_);
  // The temporary stream is closed at the end of this statement, while the lock is held, so lines
  // do not interleave and the text is flushed before the call acts.
  std::ofstream(sc_.CallLog, std::ios::app) << line << "\n";
}

grpc::Status ScenarioService::ExecuteFunction(grpc::ServerContext* ctx,
                                              const protocol::ExecuteFunctionRequest* req,
                                              protocol::ExecuteFunctionResponse* resp) {
  // Logging comes first so that calls to unknown functions, and calls that crash or hang, are
  // recorded too.
  Log(*req);
  auto it = sc_.Functions.find(req->name());
  if (it == sc_.Functions.end()) {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no function " + req->name());
  }
  const FunctionScript& f = it->second;
  switch (f.Impl) {
    case FunctionScript::Impl::Echo:
      // Without arguments the result stays empty and the call still succeeds.
      if (req->arguments_size() > 0) resp->set_result(req->arguments(0));
      return grpc::Status::OK;
    case FunctionScript::Impl::Fixed: resp->set_result(f.Result); return grpc::Status::OK;
    case FunctionScript::Impl::Status: return Reply(f.Status);
    // _Exit ends the process at once, with no destructors or exit handlers, so the caller gets no
    // reply from this call.
    case FunctionScript::Impl::Crash: std::_Exit(3);
    case FunctionScript::Impl::Hang:
      while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled");
    case FunctionScript::Impl::Concat: {
      std::string joined;
      for (int i = 0; i < req->arguments_size(); ++i) {
        // The declared type is needed to decode the argument. With no usable type, the call is
        // refused.
        std::optional<value::ValueType> t = ArgType(f.Listed, i);
        if (!t) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "too many arguments");
        auto v = value::MsgpackUnmarshal(req->arguments(i), *t);
        if (!v) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, v.error().Message());
        // Unknown and null are ruled out before AsString reads the value. The arguments "ab" and
        // "c" then join to "abc", and no arguments give an encoded empty string.
        if (!v->IsKnown() || v->IsNull() || v->Type() != value::ValueType::String()) {
          return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "concat takes known strings");
        }
        joined += v->AsString();
      }
      auto out = value::MsgpackMarshal(value::StringVal(joined), value::ValueType::String());
      if (!out) return grpc::Status(grpc::StatusCode::INTERNAL, out.error().Message());
      resp->set_result(*out);
      return grpc::Status::OK;
    }
  }
  return grpc::Status(grpc::StatusCode::INTERNAL, "unknown implementation");
}

}  // namespace ovpolicy::policy_plugin::plugins
