// The client of a provider's protocol 6 service: one operation per procedure, over the plugin's
// gRPC channel.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <memory>

#include "internal/ovplugin6/ovplugin6.pb.h"
#include "internal/providerrpc/calls.h"
#include "internal/providerrpc/result.h"

namespace ovpolicy::internal::ovplugin6 {

namespace pb = ::ovplugin6;
namespace rpc = ::ovpolicy::internal::providerrpc;

/// The handles of the streaming procedures.
using ListResourceStream = rpc::ServerStream<pb::ListResource_Request, pb::ListResource_Event>;
using ReadStateBytesStream =
    rpc::ServerStream<pb::ReadStateBytes_Request, pb::ReadStateBytes_Response>;
using InvokeActionStream = rpc::ServerStream<pb::InvokeAction_Request, pb::InvokeAction_Event>;
using WriteStateBytesStream =
    rpc::ClientStream<pb::WriteStateBytes_RequestChunk, pb::WriteStateBytes_Response>;

/// The provider service client; it holds the channel and nothing else. Unary operations return
/// the response or the call's status; server-stream operations open the stream, send the request
/// and close the sending side, or return the failed step's status; client-stream operations only
/// open their stream. Calls may run from several threads at once.
class ProviderClient {
 public:
  /// Makes a client over `channel`, which the plugin host owns and keeps open.
  explicit ProviderClient(std::shared_ptr<grpc::ChannelInterface> channel)
      : channel_(std::move(channel)) {}

  /// Calls ApplyResourceChange: "/ovplugin6.Provider/ApplyResourceChange".
  rpc::Result<pb::ApplyResourceChange_Response> ApplyResourceChange(
      grpc::ClientContext* context, const pb::ApplyResourceChange_Request& request) const;

  /// Calls CallFunction: "/ovplugin6.Provider/CallFunction".
  rpc::Result<pb::CallFunction_Response> CallFunction(
      grpc::ClientContext* context, const pb::CallFunction_Request& request) const;

  /// Calls CloseEphemeralResource: "/ovplugin6.Provider/CloseEphemeralResource".
  rpc::Result<pb::CloseEphemeralResource_Response> CloseEphemeralResource(
      grpc::ClientContext* context, const pb::CloseEphemeralResource_Request& request) const;

  /// Calls ConfigureProvider: "/ovplugin6.Provider/ConfigureProvider".
  rpc::Result<pb::ConfigureProvider_Response> ConfigureProvider(
      grpc::ClientContext* context, const pb::ConfigureProvider_Request& request) const;

  /// Calls ConfigureStateStore: "/ovplugin6.Provider/ConfigureStateStore".
  rpc::Result<pb::ConfigureStateStore_Response> ConfigureStateStore(
      grpc::ClientContext* context, const pb::ConfigureStateStore_Request& request) const;

  /// Calls DeleteState: "/ovplugin6.Provider/DeleteState".
  rpc::Result<pb::DeleteState_Response> DeleteState(grpc::ClientContext* context,
                                                    const pb::DeleteState_Request& request) const;

  /// Calls GenerateResourceConfig: "/ovplugin6.Provider/GenerateResourceConfig".
  rpc::Result<pb::GenerateResourceConfig_Response> GenerateResourceConfig(
      grpc::ClientContext* context, const pb::GenerateResourceConfig_Request& request) const;

  /// Calls GetFunctions: "/ovplugin6.Provider/GetFunctions".
  rpc::Result<pb::GetFunctions_Response> GetFunctions(
      grpc::ClientContext* context, const pb::GetFunctions_Request& request) const;

  /// Calls GetMetadata: "/ovplugin6.Provider/GetMetadata".
  rpc::Result<pb::GetMetadata_Response> GetMetadata(grpc::ClientContext* context,
                                                    const pb::GetMetadata_Request& request) const;

  /// Calls GetProviderSchema: "/ovplugin6.Provider/GetProviderSchema".
  rpc::Result<pb::GetProviderSchema_Response> GetProviderSchema(
      grpc::ClientContext* context, const pb::GetProviderSchema_Request& request) const;

  /// Calls GetResourceIdentitySchemas: "/ovplugin6.Provider/GetResourceIdentitySchemas".
  rpc::Result<pb::GetResourceIdentitySchemas_Response> GetResourceIdentitySchemas(
      grpc::ClientContext* context, const pb::GetResourceIdentitySchemas_Request& request) const;

  /// Calls GetStates: "/ovplugin6.Provider/GetStates".
  rpc::Result<pb::GetStates_Response> GetStates(grpc::ClientContext* context,
                                                const pb::GetStates_Request& request) const;

  /// Calls ImportResourceState: "/ovplugin6.Provider/ImportResourceState".
  rpc::Result<pb::ImportResourceState_Response> ImportResourceState(
      grpc::ClientContext* context, const pb::ImportResourceState_Request& request) const;

  /// Opens the InvokeAction stream, "/ovplugin6.Provider/InvokeAction":
  /// sends the request and closes the sending side.
  rpc::Result<std::unique_ptr<InvokeActionStream>> InvokeAction(
      grpc::ClientContext* context, const pb::InvokeAction_Request& request) const;

  /// Opens the ListResource stream, "/ovplugin6.Provider/ListResource":
  /// sends the request and closes the sending side.
  rpc::Result<std::unique_ptr<ListResourceStream>> ListResource(
      grpc::ClientContext* context, const pb::ListResource_Request& request) const;

  /// Calls LockState: "/ovplugin6.Provider/LockState".
  rpc::Result<pb::LockState_Response> LockState(grpc::ClientContext* context,
                                                const pb::LockState_Request& request) const;

  /// Calls MoveResourceState: "/ovplugin6.Provider/MoveResourceState".
  rpc::Result<pb::MoveResourceState_Response> MoveResourceState(
      grpc::ClientContext* context, const pb::MoveResourceState_Request& request) const;

  /// Calls OpenEphemeralResource: "/ovplugin6.Provider/OpenEphemeralResource".
  rpc::Result<pb::OpenEphemeralResource_Response> OpenEphemeralResource(
      grpc::ClientContext* context, const pb::OpenEphemeralResource_Request& request) const;

  /// Calls PlanAction: "/ovplugin6.Provider/PlanAction".
  rpc::Result<pb::PlanAction_Response> PlanAction(grpc::ClientContext* context,
                                                  const pb::PlanAction_Request& request) const;

  /// Calls PlanResourceChange: "/ovplugin6.Provider/PlanResourceChange".
  rpc::Result<pb::PlanResourceChange_Response> PlanResourceChange(
      grpc::ClientContext* context, const pb::PlanResourceChange_Request& request) const;

  /// Calls ReadDataSource: "/ovplugin6.Provider/ReadDataSource".
  rpc::Result<pb::ReadDataSource_Response> ReadDataSource(
      grpc::ClientContext* context, const pb::ReadDataSource_Request& request) const;

  /// Calls ReadResource: "/ovplugin6.Provider/ReadResource".
  rpc::Result<pb::ReadResource_Response> ReadResource(
      grpc::ClientContext* context, const pb::ReadResource_Request& request) const;

  /// Opens the ReadStateBytes stream, "/ovplugin6.Provider/ReadStateBytes":
  /// sends the request and closes the sending side.
  rpc::Result<std::unique_ptr<ReadStateBytesStream>> ReadStateBytes(
      grpc::ClientContext* context, const pb::ReadStateBytes_Request& request) const;

  /// Calls RenewEphemeralResource: "/ovplugin6.Provider/RenewEphemeralResource".
  rpc::Result<pb::RenewEphemeralResource_Response> RenewEphemeralResource(
      grpc::ClientContext* context, const pb::RenewEphemeralResource_Request& request) const;

  /// Calls StopProvider: "/ovplugin6.Provider/StopProvider".
  rpc::Result<pb::StopProvider_Response> StopProvider(
      grpc::ClientContext* context, const pb::StopProvider_Request& request) const;

  /// Calls UnlockState: "/ovplugin6.Provider/UnlockState".
  rpc::Result<pb::UnlockState_Response> UnlockState(grpc::ClientContext* context,
                                                    const pb::UnlockState_Request& request) const;

  /// Calls UpgradeResourceIdentity: "/ovplugin6.Provider/UpgradeResourceIdentity".
  rpc::Result<pb::UpgradeResourceIdentity_Response> UpgradeResourceIdentity(
      grpc::ClientContext* context, const pb::UpgradeResourceIdentity_Request& request) const;

  /// Calls UpgradeResourceState: "/ovplugin6.Provider/UpgradeResourceState".
  rpc::Result<pb::UpgradeResourceState_Response> UpgradeResourceState(
      grpc::ClientContext* context, const pb::UpgradeResourceState_Request& request) const;

  /// Calls ValidateActionConfig: "/ovplugin6.Provider/ValidateActionConfig".
  rpc::Result<pb::ValidateActionConfig_Response> ValidateActionConfig(
      grpc::ClientContext* context, const pb::ValidateActionConfig_Request& request) const;

  /// Calls ValidateDataResourceConfig: "/ovplugin6.Provider/ValidateDataResourceConfig".
  rpc::Result<pb::ValidateDataResourceConfig_Response> ValidateDataResourceConfig(
      grpc::ClientContext* context, const pb::ValidateDataResourceConfig_Request& request) const;

  /// Calls ValidateEphemeralResourceConfig: "/ovplugin6.Provider/ValidateEphemeralResourceConfig".
  rpc::Result<pb::ValidateEphemeralResourceConfig_Response> ValidateEphemeralResourceConfig(
      grpc::ClientContext* context,
      const pb::ValidateEphemeralResourceConfig_Request& request) const;

  /// Calls ValidateListResourceConfig: "/ovplugin6.Provider/ValidateListResourceConfig".
  rpc::Result<pb::ValidateListResourceConfig_Response> ValidateListResourceConfig(
      grpc::ClientContext* context, const pb::ValidateListResourceConfig_Request& request) const;

  /// Calls ValidateProviderConfig: "/ovplugin6.Provider/ValidateProviderConfig".
  rpc::Result<pb::ValidateProviderConfig_Response> ValidateProviderConfig(
      grpc::ClientContext* context, const pb::ValidateProviderConfig_Request& request) const;

  /// Calls ValidateResourceConfig: "/ovplugin6.Provider/ValidateResourceConfig".
  rpc::Result<pb::ValidateResourceConfig_Response> ValidateResourceConfig(
      grpc::ClientContext* context, const pb::ValidateResourceConfig_Request& request) const;

  /// Calls ValidateStateStoreConfig: "/ovplugin6.Provider/ValidateStateStoreConfig".
  rpc::Result<pb::ValidateStateStore_Response> ValidateStateStoreConfig(
      grpc::ClientContext* context, const pb::ValidateStateStore_Request& request) const;

  /// Opens the WriteStateBytes stream, "/ovplugin6.Provider/WriteStateBytes", sending nothing:
  /// the caller writes the chunks.
  std::unique_ptr<WriteStateBytesStream> WriteStateBytes(grpc::ClientContext* context) const;

 private:
  std::shared_ptr<grpc::ChannelInterface> channel_;
};

}  // namespace ovpolicy::internal::ovplugin6
