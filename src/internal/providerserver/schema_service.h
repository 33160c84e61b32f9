// The schema procedures of a provider, protocol 5 (`GetSchema`) and protocol 6
// (`GetProviderSchema`), serving one prepared answer: a response, silence, or UNIMPLEMENTED.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "internal/ovplugin5/ovplugin5.grpc.pb.h"
#include "internal/ovplugin6/ovplugin6.grpc.pb.h"

namespace ovpolicy::internal::providerserver {

/// What the schema procedure answers.
struct SchemaAnswer {
  enum class Kind { Respond, Never, Unimplemented };
  Kind Kind = Kind::Respond;
  // Respond: the GetProviderSchema.Response of the served version; not changed once serving.
  std::shared_ptr<google::protobuf::Message> Response;
  // Never: a file created as each call arrives (none when empty), so a test can wait until the
  // call hangs.
  std::string Marker;
};

/// Reads an answer from its text: "never", "unimplemented", or a GetProviderSchema.Response of
/// `version` in Protocol Buffers text format; a text that does not parse is an error.
errors::Result<SchemaAnswer> ParseSchemaAnswer(int version, std::string_view text);

/// Waits until the call is cancelled (its deadline passed, the client went) or `stop` is set.
void WaitForCancel(grpc::ServerContext* context, const std::atomic<bool>& stop);

/// The protocol 5 provider service with `GetSchema` answered as prepared; every other
/// procedure is UNIMPLEMENTED. Thread-safe.
class SchemaProvider5 final : public ::ovplugin5::Provider::Service {
 public:
  /// Serves `answer` on every GetSchema call.
  explicit SchemaProvider5(SchemaAnswer answer) : answer_(std::move(answer)) {}
  /// Ends every silent call still waiting (before the server shuts down).
  void EndSilentCalls() { stop_ = true; }
  /// Answers one schema call.
  grpc::Status GetSchema(grpc::ServerContext* context,
                         const ::ovplugin5::GetProviderSchema_Request*,
                         ::ovplugin5::GetProviderSchema_Response* response) override;

 private:
  const SchemaAnswer answer_;
  std::atomic<bool> stop_{false};
};

/// The protocol 6 provider service with `GetProviderSchema` answered as prepared; every other
/// procedure is UNIMPLEMENTED. Thread-safe.
class SchemaProvider6 final : public ::ovplugin6::Provider::Service {
 public:
  /// Serves `answer` on every GetProviderSchema call.
  explicit SchemaProvider6(SchemaAnswer answer) : answer_(std::move(answer)) {}
  /// Ends every silent call still waiting (before the server shuts down).
  void EndSilentCalls() { stop_ = true; }
  /// Answers one schema call.
  grpc::Status GetProviderSchema(grpc::ServerContext* context,
                                 const ::ovplugin6::GetProviderSchema_Request*,
                                 ::ovplugin6::GetProviderSchema_Response* response) override;

 private:
  const SchemaAnswer answer_;
  std::atomic<bool> stop_{false};
};

}  // namespace ovpolicy::internal::providerserver
