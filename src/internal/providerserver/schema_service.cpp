/*
 * Turns a short text into a prepared answer and replays it to the schema calls of either protocol.
 * Parsing comes before serving; after that both service methods hand their constant answer and
 * their stop flag to one template, which copies the message, refuses, or blocks until the call is
 * cancelled or the flag is set. Handlers running at the same time only read the answer, so the
 * atomic flag is the one member that changes while serving.
 */
#include "internal/providerserver/schema_service.h"

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace ovpolicy::internal::providerserver {

namespace {

// Collects the text parser's complaints into one message.
class Collector final : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty()) {
      text = std::to_string(line + 1) + ":" + std::to_string(column + 1) + ": " + message;
    }
  }
  std::string text;
};

template <class Response>
errors::Result<SchemaAnswer> ParseResponse(std::string_view text) {
  auto response = std::make_shared<Response>();
  google::protobuf::TextFormat::Parser parser;
  Collector collector;
  parser.RecordErrorsTo(&collector);
  if (!parser.ParseFromString(std::string(text), response.get())) {
    return errors::Error("response text: " + collector.text);
  }
  return SchemaAnswer{SchemaAnswer::Kind::Respond, std::move(response), {}};
}

template <class Response>
grpc::Status Answer(const SchemaAnswer& answer, grpc::ServerContext* context,
                    const std::atomic<bool>& stop, Response* response) {
  switch (answer.Kind) {
    case SchemaAnswer::Kind::Unimplemented:
      return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "");
    case SchemaAnswer::Kind::Never:
      // Append mode creates the file without emptying an existing one. The temporary stream closes
      // at the end of this statement, so the file is there before the wait begins.
      if (!answer.Marker.empty()) std::ofstream(answer.Marker, std::ios::app).flush();
      WaitForCancel(context, stop);
      return grpc::Status(grpc::StatusCode::CANCELLED, "");
    case SchemaAnswer::Kind::Respond: break;
  }
  // CopyFrom aborts the process when the two messages differ in type, so the descriptors are
  // compared first.
  if (answer.Response == nullptr || answer.Response->GetDescriptor() != Response::descriptor()) {
    return grpc::Status(grpc::StatusCode::INTERNAL, "no prepared response of this protocol");
  }
  response->CopyFrom(*answer.Response);
  return grpc::Status::OK;
}

}  // namespace

errors::Result<SchemaAnswer> ParseSchemaAnswer(int version, std::string_view text) {
  std::string_view trimmed = text;
  // The trimming serves the keyword comparisons only: "never\n" matches "never", while the
  // protobuf parser still gets the whole text.
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) {
    trimmed.remove_suffix(1);
  }
  if (trimmed == "never") return SchemaAnswer{SchemaAnswer::Kind::Never, {}, {}};
  if (trimmed == "unimplemented") return SchemaAnswer{SchemaAnswer::Kind::Unimplemented, {}, {}};
  if (version == 5) return ParseResponse<::ovplugin5::GetProviderSchema_Response>(text);
  if (version == 6) return ParseResponse<::ovplugin6::GetProviderSchema_Response>(text);
  return errors::Error("no provider protocol " + std::to_string(version));
}

void WaitForCancel(grpc::ServerContext* context, const std::atomic<bool>& stop) {
  // Polling lets one loop watch both conditions; either is noticed after about 5 ms.
  while (!context->IsCancelled() && !stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

grpc::Status SchemaProvider5::GetSchema(grpc::ServerContext* context,
                                        const ::ovplugin5::GetProviderSchema_Request*,
                                        ::ovplugin5::GetProviderSchema_Response* response) {
  return Answer(answer_, context, stop_, response);
}

grpc::Status SchemaProvider6::GetProviderSchema(grpc::ServerContext* context,
                                                const ::ovplugin6::GetProviderSchema_Request*,
                                                ::ovplugin6::GetProviderSchema_Response* response) {
  return Answer(answer_, context, stop_, response);
}

}  // namespace ovpolicy::internal::providerserver
