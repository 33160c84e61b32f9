/*
 * Turns each protocol 5 procedure into a typed call by pairing its response message with its full
 * method path and passing both, with the caller's context and request, to a shared helper. Unary
 * procedures go through UnaryCall and yield a response or a status; InvokeAction and ListResource
 * go through OpenServerStream and yield an owned stream handle. The channel is the only state, so
 * nothing from one call is remembered for the next. The paths are plain strings: the compiler
 * checks the message types, but not that a path names the matching procedure.
 */
#include "internal/ovplugin5/provider_client.h"

namespace ovpolicy::internal::ovplugin5 {

// The planned change is not kept by the client, so whatever apply needs from an earlier
// PlanResourceChange must be put into the request by the caller.
rpc::Result<pb::ApplyResourceChange_Response> ProviderClient::ApplyResourceChange(
    grpc::ClientContext* context, const pb::ApplyResourceChange_Request& request) const {
  // The response type is spelled out because none of the arguments carries it.
  return rpc::UnaryCall<pb::ApplyResourceChange_Response>(
      channel_.get(), "/ovplugin5.Provider/ApplyResourceChange", context, request);
}

rpc::Result<pb::CallFunction_Response> ProviderClient::CallFunction(
    grpc::ClientContext* context, const pb::CallFunction_Request& request) const {
  return rpc::UnaryCall<pb::CallFunction_Response>(
      channel_.get(), "/ovplugin5.Provider/CallFunction", context, request);
}

// Nothing here records which ephemeral resources are open. The caller has to pair each open with
// its close and identify the resource in the request.
rpc::Result<pb::CloseEphemeralResource_Response> ProviderClient::CloseEphemeralResource(
    grpc::ClientContext* context, const pb::CloseEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::CloseEphemeralResource_Response>(
      channel_.get(), "/ovplugin5.Provider/CloseEphemeralResource", context, request);
}

// A grpc::ClientContext serves one RPC only, so a caller that runs PrepareProviderConfig and then
// Configure needs a new context for the second call.
rpc::Result<pb::Configure_Response> ProviderClient::Configure(
    grpc::ClientContext* context, const pb::Configure_Request& request) const {
  return rpc::UnaryCall<pb::Configure_Response>(channel_.get(), "/ovplugin5.Provider/Configure",
                                                context, request);
}

rpc::Result<pb::GenerateResourceConfig_Response> ProviderClient::GenerateResourceConfig(
    grpc::ClientContext* context, const pb::GenerateResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::GenerateResourceConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/GenerateResourceConfig", context, request);
}

rpc::Result<pb::GetFunctions_Response> ProviderClient::GetFunctions(
    grpc::ClientContext* context, const pb::GetFunctions_Request& request) const {
  return rpc::UnaryCall<pb::GetFunctions_Response>(
      channel_.get(), "/ovplugin5.Provider/GetFunctions", context, request);
}

rpc::Result<pb::GetMetadata_Response> ProviderClient::GetMetadata(
    grpc::ClientContext* context, const pb::GetMetadata_Request& request) const {
  return rpc::UnaryCall<pb::GetMetadata_Response>(channel_.get(), "/ovplugin5.Provider/GetMetadata",
                                                  context, request);
}

rpc::Result<pb::GetResourceIdentitySchemas_Response> ProviderClient::GetResourceIdentitySchemas(
    grpc::ClientContext* context, const pb::GetResourceIdentitySchemas_Request& request) const {
  return rpc::UnaryCall<pb::GetResourceIdentitySchemas_Response>(
      channel_.get(), "/ovplugin5.Provider/GetResourceIdentitySchemas", context, request);
}

// The path follows the procedure name, GetSchema, and not the GetProviderSchema of the message
// types; a path built from the message name would miss the handler. The response has its own
// diagnostics list, so an ok result says that the call succeeded, not that the provider reported
// no errors.
rpc::Result<pb::GetProviderSchema_Response> ProviderClient::GetSchema(
    grpc::ClientContext* context, const pb::GetProviderSchema_Request& request) const {
  return rpc::UnaryCall<pb::GetProviderSchema_Response>(
      channel_.get(), "/ovplugin5.Provider/GetSchema", context, request);
}

rpc::Result<pb::ImportResourceState_Response> ProviderClient::ImportResourceState(
    grpc::ClientContext* context, const pb::ImportResourceState_Request& request) const {
  return rpc::UnaryCall<pb::ImportResourceState_Response>(
      channel_.get(), "/ovplugin5.Provider/ImportResourceState", context, request);
}

// An ok result means the stream was opened and the request sent, not that the action succeeded.
// The caller reads events until Read returns false and then takes the provider's status from
// Finish, keeping the context alive until that point.
rpc::Result<std::unique_ptr<InvokeActionStream>> ProviderClient::InvokeAction(
    grpc::ClientContext* context, const pb::InvokeAction_Request& request) const {
  // The template argument is the event type, the message that repeats on the stream; InvokeAction
  // has no single response message.
  return rpc::OpenServerStream<pb::InvokeAction_Event>(
      channel_.get(), "/ovplugin5.Provider/InvokeAction", context, request);
}

// Follows the same pattern as InvokeAction: the caller owns the handle, and an error the provider
// raises after some events shows only in Finish. Events already read are therefore not proof of a
// complete listing.
rpc::Result<std::unique_ptr<ListResourceStream>> ProviderClient::ListResource(
    grpc::ClientContext* context, const pb::ListResource_Request& request) const {
  return rpc::OpenServerStream<pb::ListResource_Event>(
      channel_.get(), "/ovplugin5.Provider/ListResource", context, request);
}

rpc::Result<pb::MoveResourceState_Response> ProviderClient::MoveResourceState(
    grpc::ClientContext* context, const pb::MoveResourceState_Request& request) const {
  return rpc::UnaryCall<pb::MoveResourceState_Response>(
      channel_.get(), "/ovplugin5.Provider/MoveResourceState", context, request);
}

// Any renewal time in the response is only handed back. The client starts no timer, so calling
// RenewEphemeralResource in time is up to the caller.
rpc::Result<pb::OpenEphemeralResource_Response> ProviderClient::OpenEphemeralResource(
    grpc::ClientContext* context, const pb::OpenEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::OpenEphemeralResource_Response>(
      channel_.get(), "/ovplugin5.Provider/OpenEphemeralResource", context, request);
}

// Unary, unlike InvokeAction: the plan arrives as one response, with no handle to drain or finish.
rpc::Result<pb::PlanAction_Response> ProviderClient::PlanAction(
    grpc::ClientContext* context, const pb::PlanAction_Request& request) const {
  return rpc::UnaryCall<pb::PlanAction_Response>(channel_.get(), "/ovplugin5.Provider/PlanAction",
                                                 context, request);
}

// Sends a single request and changes nothing in the client, so planning may be repeated, with a
// new context for each attempt.
rpc::Result<pb::PlanResourceChange_Response> ProviderClient::PlanResourceChange(
    grpc::ClientContext* context, const pb::PlanResourceChange_Request& request) const {
  return rpc::UnaryCall<pb::PlanResourceChange_Response>(
      channel_.get(), "/ovplugin5.Provider/PlanResourceChange", context, request);
}

// The response goes to the caller alone; it is not fed into a later Configure call.
rpc::Result<pb::PrepareProviderConfig_Response> ProviderClient::PrepareProviderConfig(
    grpc::ClientContext* context, const pb::PrepareProviderConfig_Request& request) const {
  return rpc::UnaryCall<pb::PrepareProviderConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/PrepareProviderConfig", context, request);
}

rpc::Result<pb::ReadDataSource_Response> ProviderClient::ReadDataSource(
    grpc::ClientContext* context, const pb::ReadDataSource_Request& request) const {
  return rpc::UnaryCall<pb::ReadDataSource_Response>(
      channel_.get(), "/ovplugin5.Provider/ReadDataSource", context, request);
}

rpc::Result<pb::ReadResource_Response> ProviderClient::ReadResource(
    grpc::ClientContext* context, const pb::ReadResource_Request& request) const {
  return rpc::UnaryCall<pb::ReadResource_Response>(
      channel_.get(), "/ovplugin5.Provider/ReadResource", context, request);
}

// Needs the same care as CloseEphemeralResource: the request itself has to say which opened
// resource is meant.
rpc::Result<pb::RenewEphemeralResource_Response> ProviderClient::RenewEphemeralResource(
    grpc::ClientContext* context, const pb::RenewEphemeralResource_Request& request) const {
  return rpc::UnaryCall<pb::RenewEphemeralResource_Response>(
      channel_.get(), "/ovplugin5.Provider/RenewEphemeralResource", context, request);
}

// May be sent from another thread while other calls run, with a context of its own. A provider
// that leaves the procedure at the generated default gives an UNIMPLEMENTED status, which the
// caller receives as an error result.
rpc::Result<pb::Stop_Response> ProviderClient::Stop(grpc::ClientContext* context,
                                                    const pb::Stop_Request& request) const {
  return rpc::UnaryCall<pb::Stop_Response>(channel_.get(), "/ovplugin5.Provider/Stop", context,
                                           request);
}

rpc::Result<pb::UpgradeResourceIdentity_Response> ProviderClient::UpgradeResourceIdentity(
    grpc::ClientContext* context, const pb::UpgradeResourceIdentity_Request& request) const {
  return rpc::UnaryCall<pb::UpgradeResourceIdentity_Response>(
      channel_.get(), "/ovplugin5.Provider/UpgradeResourceIdentity", context, request);
}

// The upgraded state exists only in the returned response; storing it is left to the caller.
rpc::Result<pb::UpgradeResourceState_Response> ProviderClient::UpgradeResourceState(
    grpc::ClientContext* context, const pb::UpgradeResourceState_Request& request) const {
  return rpc::UnaryCall<pb::UpgradeResourceState_Response>(
      channel_.get(), "/ovplugin5.Provider/UpgradeResourceState", context, request);
}

rpc::Result<pb::ValidateActionConfig_Response> ProviderClient::ValidateActionConfig(
    grpc::ClientContext* context, const pb::ValidateActionConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateActionConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/ValidateActionConfig", context, request);
}

rpc::Result<pb::ValidateDataSourceConfig_Response> ProviderClient::ValidateDataSourceConfig(
    grpc::ClientContext* context, const pb::ValidateDataSourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateDataSourceConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/ValidateDataSourceConfig", context, request);
}

rpc::Result<pb::ValidateEphemeralResourceConfig_Response>
ProviderClient::ValidateEphemeralResourceConfig(
    grpc::ClientContext* context,
    const pb::ValidateEphemeralResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateEphemeralResourceConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/ValidateEphemeralResourceConfig", context, request);
}

// Checking a list configuration is a unary call, although ListResource itself streams.
rpc::Result<pb::ValidateListResourceConfig_Response> ProviderClient::ValidateListResourceConfig(
    grpc::ClientContext* context, const pb::ValidateListResourceConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateListResourceConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/ValidateListResourceConfig", context, request);
}

// This name contains the word Type, which ValidateDataSourceConfig has no counterpart for. Paths
// therefore cannot be derived by swapping the kind of object in a neighbouring name.
rpc::Result<pb::ValidateResourceTypeConfig_Response> ProviderClient::ValidateResourceTypeConfig(
    grpc::ClientContext* context, const pb::ValidateResourceTypeConfig_Request& request) const {
  return rpc::UnaryCall<pb::ValidateResourceTypeConfig_Response>(
      channel_.get(), "/ovplugin5.Provider/ValidateResourceTypeConfig", context, request);
}

}  // namespace ovpolicy::internal::ovplugin5
