/*
 * Turns calls on ProviderClient into gRPC calls on the plugin's channel. A method pairs a
 * procedure path with its message types and hands both, with the caller's context, to a helper in
 * rpc: UnaryCall waits for one response, OpenServerStream gives back a handle to read from, and
 * OpenClientStream gives back a handle to write to. What the helper returns goes back unchanged,
 * so errors are the caller's to examine. The one piece of shared state is channel_, which the
 * methods only read; they keep no record of earlier calls, so the order of calls is up to the
 * caller.
 */
#include "internal/ovplugin6/provider_client.h"

namespace ovpolicy::internal::ovplugin6 {

// The response type is spelled out as a template argument because nothing in the argument list
// mentions it, so the compiler could not deduce it. The other unary methods follow the same
// pattern.
rpc::Result<pb::ApplyResourceChange_Response> ProviderClient::ApplyResourceChange(
    grpc::ClientContext* context, const pb::ApplyResourceChange_Request& request) const {
  // The path is a slash, the proto package and service ("ovplugin6.Provider"), another slash and
  // the procedure name. The compiler does not check this string: a path the server does not know
  // fails only at run time, normally with UNIMPLEMENTED.
  return rpc::UnaryCall<pb::ApplyResourceChange_Response>(
      channel_.get(), "/ovplugin6.Provider/ApplyResourceChange", context, request);
}

// An ok Result means that the call itself succeeded. Whatever the provider put into the response
// is passed on uninterpreted, so the caller still has to look inside it.
rpc::Result<pb::CallFunction_Response> ProviderClient::CallFunction(
    grpc::ClientContext* context, const pb::CallFunction_Request& request) const {
  return rpc::UnaryCall<pb::CallFunction_Response>(
      channel_.get(), "/ovplugin6.Provider/CallFunction", context, request);
}

// The client does not remember what OpenEphemeralResource returned, so the request must carry
// everything the provider needs to find the resource.
rpc::Result<pb::CloseEphemeralResource_Response> ProviderClient::CloseEphemeralResource(
    grpc::ClientContext* context, const pb::CloseEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::CloseEphemeralResource_Response>(
      channel_.get(), "/ovplugin6.Provider/CloseEphemeralResource", context, request);
}

rpc::Result<pb::ConfigureProvider_Response> ProviderClient::ConfigureProvider(
    grpc::ClientContext* context, const pb::ConfigureProvider_Request& request) const {
  // A grpc::ClientContext serves a single call. The caller needs a fresh one here even if the
  // previous call, such as ValidateProviderConfig, has already finished.
  return rpc::UnaryCall<pb::ConfigureProvider_Response>(
      channel_.get(), "/ovplugin6.Provider/ConfigureProvider", context, request);
}

rpc::Result<pb::ConfigureStateStore_Response> ProviderClient::ConfigureStateStore(
    grpc::ClientContext* context, const pb::ConfigureStateStore_Request& request) const {
  return rpc::UnaryCall<pb::ConfigureStateStore_Response>(
      channel_.get(), "/ovplugin6.Provider/ConfigureStateStore", context, request);
}

// A failed status such as DEADLINE_EXCEEDED does not prove that nothing happened: the request may
// have reached the provider before the call was given up.
rpc::Result<pb::DeleteState_Response> ProviderClient::DeleteState(
    grpc::ClientContext* context, const pb::DeleteState_Request& request) const {
  return rpc::UnaryCall<pb::DeleteState_Response>(channel_.get(), "/ovplugin6.Provider/DeleteState",
                                                  context, request);
}

rpc::Result<pb::GenerateResourceConfig_Response> ProviderClient::GenerateResourceConfig(
    grpc::ClientContext* context, const pb::GenerateResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::GenerateResourceConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/GenerateResourceConfig", context, request);
}

rpc::Result<pb::GetFunctions_Response> ProviderClient::GetFunctions(
    grpc::ClientContext* context, const pb::GetFunctions_Request& request) const {
  return rpc::UnaryCall<pb::GetFunctions_Response>(
      channel_.get(), "/ovplugin6.Provider/GetFunctions", context, request);
}

// Nothing is cached, so asking twice makes two calls.
rpc::Result<pb::GetMetadata_Response> ProviderClient::GetMetadata(
    grpc::ClientContext* context, const pb::GetMetadata_Request& request) const {
  return rpc::UnaryCall<pb::GetMetadata_Response>(channel_.get(), "/ovplugin6.Provider/GetMetadata",
                                                  context, request);
}

// Probe uses this method for protocol 6, with a default-constructed request and a context that
// carries a deadline. Without a deadline, gRPC sets no time limit of its own on the call.
rpc::Result<pb::GetProviderSchema_Response> ProviderClient::GetProviderSchema(
    grpc::ClientContext* context, const pb::GetProviderSchema_Request& request) const {
  // The schema arrives as one message, so the channel's limit on the size of received messages
  // applies to it as a whole.
  return rpc::UnaryCall<pb::GetProviderSchema_Response>(
      channel_.get(), "/ovplugin6.Provider/GetProviderSchema", context, request);
}

rpc::Result<pb::GetResourceIdentitySchemas_Response> ProviderClient::GetResourceIdentitySchemas(
    grpc::ClientContext* context, const pb::GetResourceIdentitySchemas_Request& request) const {
  return rpc::UnaryCall<pb::GetResourceIdentitySchemas_Response>(
      channel_.get(), "/ovplugin6.Provider/GetResourceIdentitySchemas", context, request);
}

rpc::Result<pb::GetStates_Response> ProviderClient::GetStates(
    grpc::ClientContext* context, const pb::GetStates_Request& request) const {
  return rpc::UnaryCall<pb::GetStates_Response>(channel_.get(), "/ovplugin6.Provider/GetStates",
                                                context, request);
}

rpc::Result<pb::ImportResourceState_Response> ProviderClient::ImportResourceState(
    grpc::ClientContext* context, const pb::ImportResourceState_Request& request) const {
  return rpc::UnaryCall<pb::ImportResourceState_Response>(
      channel_.get(), "/ovplugin6.Provider/ImportResourceState", context, request);
}

// An ok Result covers only the opening of the stream. Events, and the status with which the stream
// ends, come later through the returned handle, which the caller owns.
rpc::Result<std::unique_ptr<InvokeActionStream>> ProviderClient::InvokeAction(
    grpc::ClientContext* context, const pb::InvokeAction_Request& request) const {
  // Only the event type is named; the request type follows from the argument. Together they must
  // match the InvokeActionStream alias, or the return does not compile.
  return rpc::OpenServerStream<pb::InvokeAction_Event>(
      channel_.get(), "/ovplugin6.Provider/InvokeAction", context, request);
}

// The context has to outlive the returned stream, because gRPC goes on using it until the call is
// finished. A context local to a function must not be left behind by a handle that escapes it.
rpc::Result<std::unique_ptr<ListResourceStream>> ProviderClient::ListResource(
    grpc::ClientContext* context, const pb::ListResource_Request& request) const {
  return rpc::OpenServerStream<pb::ListResource_Event>(
      channel_.get(), "/ovplugin6.Provider/ListResource", context, request);
}

// The client keeps no note of a lock and has no destructor that releases one. A caller that takes
// a lock has to call UnlockState itself, on its error paths too.
rpc::Result<pb::LockState_Response> ProviderClient::LockState(
    grpc::ClientContext* context, const pb::LockState_Request& request) const {
  return rpc::UnaryCall<pb::LockState_Response>(channel_.get(), "/ovplugin6.Provider/LockState",
                                                context, request);
}

rpc::Result<pb::MoveResourceState_Response> ProviderClient::MoveResourceState(
    grpc::ClientContext* context, const pb::MoveResourceState_Request& request) const {
  return rpc::UnaryCall<pb::MoveResourceState_Response>(
      channel_.get(), "/ovplugin6.Provider/MoveResourceState", context, request);
}

// Despite its name this is a unary call: it yields one response, not a stream handle.
rpc::Result<pb::OpenEphemeralResource_Response> ProviderClient::OpenEphemeralResource(
    grpc::ClientContext* context, const pb::OpenEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::OpenEphemeralResource_Response>(
      channel_.get(), "/ovplugin6.Provider/OpenEphemeralResource", context, request);
}

rpc::Result<pb::PlanAction_Response> ProviderClient::PlanAction(
    grpc::ClientContext* context, const pb::PlanAction_Request& request) const {
  return rpc::UnaryCall<pb::PlanAction_Response>(channel_.get(), "/ovplugin6.Provider/PlanAction",
                                                 context, request);
}

// The plan is not kept here. Anything from this response that ApplyResourceChange needs must be
// copied into that request by the caller.
rpc::Result<pb::PlanResourceChange_Response> ProviderClient::PlanResourceChange(
    grpc::ClientContext* context, const pb::PlanResourceChange_Request& request) const {
  return rpc::UnaryCall<pb::PlanResourceChange_Response>(
      channel_.get(), "/ovplugin6.Provider/PlanResourceChange", context, request);
}

rpc::Result<pb::ReadDataSource_Response> ProviderClient::ReadDataSource(
    grpc::ClientContext* context, const pb::ReadDataSource_Request& request) const {
  return rpc::UnaryCall<pb::ReadDataSource_Response>(
      channel_.get(), "/ovplugin6.Provider/ReadDataSource", context, request);
}

// One request gives one response, unlike ReadStateBytes, whose result is a stream.
rpc::Result<pb::ReadResource_Response> ProviderClient::ReadResource(
    grpc::ClientContext* context, const pb::ReadResource_Request& request) const {
  return rpc::UnaryCall<pb::ReadResource_Response>(
      channel_.get(), "/ovplugin6.Provider/ReadResource", context, request);
}

// The streamed message type is called Response, not Event as in the other two server streams, yet
// one call may deliver many of them.
rpc::Result<std::unique_ptr<ReadStateBytesStream>> ProviderClient::ReadStateBytes(
    grpc::ClientContext* context, const pb::ReadStateBytes_Request& request) const {
  return rpc::OpenServerStream<pb::ReadStateBytes_Response>(
      channel_.get(), "/ovplugin6.Provider/ReadStateBytes", context, request);
}

// No timer runs in this client; a renewal is sent only when the caller asks for it.
rpc::Result<pb::RenewEphemeralResource_Response> ProviderClient::RenewEphemeralResource(
    grpc::ClientContext* context, const pb::RenewEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::RenewEphemeralResource_Response>(
      channel_.get(), "/ovplugin6.Provider/RenewEphemeralResource", context, request);
}

// This only sends a request to the provider. It neither ends the plugin process nor closes
// channel_; Probe, for example, ends the process through the plugin host's Kill.
rpc::Result<pb::StopProvider_Response> ProviderClient::StopProvider(
    grpc::ClientContext* context, const pb::StopProvider_Request& request) const {
  return rpc::UnaryCall<pb::StopProvider_Response>(
      channel_.get(), "/ovplugin6.Provider/StopProvider", context, request);
}

rpc::Result<pb::UnlockState_Response> ProviderClient::UnlockState(
    grpc::ClientContext* context, const pb::UnlockState_Request& request) const {
  return rpc::UnaryCall<pb::UnlockState_Response>(channel_.get(), "/ovplugin6.Provider/UnlockState",
                                                  context, request);
}

rpc::Result<pb::UpgradeResourceIdentity_Response> ProviderClient::UpgradeResourceIdentity(
    grpc::ClientContext* context, const pb::UpgradeResourceIdentity_Request& request) const {
  return rpc::UnaryCall<pb::UpgradeResourceIdentity_Response>(
      channel_.get(), "/ovplugin6.Provider/UpgradeResourceIdentity", context, request);
}

// A separate procedure from UpgradeResourceIdentity; neither method triggers the other.
rpc::Result<pb::UpgradeResourceState_Response> ProviderClient::UpgradeResourceState(
    grpc::ClientContext* context, const pb::UpgradeResourceState_Request& request) const {
  return rpc::UnaryCall<pb::UpgradeResourceState_Response>(
      channel_.get(), "/ovplugin6.Provider/UpgradeResourceState", context, request);
}

rpc::Result<pb::ValidateActionConfig_Response> ProviderClient::ValidateActionConfig(
    grpc::ClientContext* context, const pb::ValidateActionConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateActionConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateActionConfig", context, request);
}

// An ok Result is not a verdict on the configuration, only a sign that the provider answered. The
// same holds for the other Validate methods.
rpc::Result<pb::ValidateDataResourceConfig_Response> ProviderClient::ValidateDataResourceConfig(
    grpc::ClientContext* context, const pb::ValidateDataResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateDataResourceConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateDataResourceConfig", context, request);
}

rpc::Result<pb::ValidateEphemeralResourceConfig_Response>
ProviderClient::ValidateEphemeralResourceConfig(
    grpc::ClientContext* context,
    const pb::ValidateEphemeralResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateEphemeralResourceConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateEphemeralResourceConfig", context, request);
}

rpc::Result<pb::ValidateListResourceConfig_Response> ProviderClient::ValidateListResourceConfig(
    grpc::ClientContext* context, const pb::ValidateListResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateListResourceConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateListResourceConfig", context, request);
}

rpc::Result<pb::ValidateProviderConfig_Response> ProviderClient::ValidateProviderConfig(
    grpc::ClientContext* context, const pb::ValidateProviderConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateProviderConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateProviderConfig", context, request);
}

rpc::Result<pb::ValidateResourceConfig_Response> ProviderClient::ValidateResourceConfig(
    grpc::ClientContext* context, const pb::ValidateResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateResourceConfig_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateResourceConfig", context, request);
}

// The message types lack the "Config" suffix that the method and its path carry, so the names
// cannot be derived from one another as they can for the other unary methods.
rpc::Result<pb::ValidateStateStore_Response> ProviderClient::ValidateStateStoreConfig(
    grpc::ClientContext* context, const pb::ValidateStateStore_Request& request) const {
  return rpc::UnaryCall<pb::ValidateStateStore_Response>(
      channel_.get(), "/ovplugin6.Provider/ValidateStateStoreConfig", context, request);
}

// There is no request parameter and no Result, so the returned pointer carries no status of the
// opening. The context must stay alive for as long as the stream is in use.
std::unique_ptr<WriteStateBytesStream> ProviderClient::WriteStateBytes(
    grpc::ClientContext* context) const {
  // Both message types are named because no argument exists from which the chunk type could be
  // deduced.
  return rpc::OpenClientStream<pb::WriteStateBytes_RequestChunk, pb::WriteStateBytes_Response>(
      channel_.get(), "/ovplugin6.Provider/WriteStateBytes", context);
}

}  // namespace ovpolicy::internal::ovplugin6
