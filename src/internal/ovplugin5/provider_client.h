// The client of a provider's protocol 5 service: one operation per procedure, over the plugin's
// gRPC channel.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <memory>

#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/providerrpc/calls.h"
#include "internal/providerrpc/result.h"

namespace ovpolicy::internal::ovplugin5 {

namespace pb = ::ovplugin5;
namespace rpc = ::ovpolicy::internal::providerrpc;

/// The handles of the streaming procedures.
using ListResourceStream = rpc::ServerStream<pb::ListResource_Request, pb::ListResource_Event>;
using InvokeActionStream = rpc::ServerStream<pb::InvokeAction_Request, pb::InvokeAction_Event>;

/// The provider service client; it holds the channel and nothing else. Unary operations return
/// the response or the call's status; server-stream operations open the stream, send the request
/// and close the sending side, or return the failed step's status; client-stream operations only
/// open their stream. Calls may run from several threads at once.
class ProviderClient {
 public:
  /// Makes a client over `channel`, which the plugin host owns and keeps open.
  explicit ProviderClient(std::shared_ptr<grpc::ChannelInterface> channel)
      : channel_(std::move(channel)) {}

  /// Calls ApplyResourceChange: "/ovplugin5.Provider/ApplyResourceChange".
  rpc::Result<pb::ApplyResourceChange_Response> ApplyResourceChange(
      grpc::ClientContext* context, const pb::ApplyResourceChange_Request& request) const;

  /// Calls CallFunction: "/ovplugin5.Provider/CallFunction".
  rpc::Result<pb::CallFunction_Response> CallFunction(
      grpc::ClientContext* context, const pb::CallFunction_Request& request) const;

  /// Calls CloseEphemeralResource: "/ovplugin5.Provider/CloseEphemeralResource".
  rpc::Result<pb::CloseEphemeralResource_Response> CloseEphemeralResource(
      grpc::ClientContext* context, const pb::CloseEphemeralResource_Request& request) const;

  /// Calls Configure: "/ovplugin5.Provider/Configure".
  rpc::Result<pb::Configure_Response> Configure(grpc::ClientContext* context,
                                                const pb::Configure_Request& request) const;

  /// Calls GenerateResourceConfig: "/ovplugin5.Provider/GenerateResourceConfig".
  rpc::Result<pb::GenerateResourceConfig_Response> GenerateResourceConfig(
      grpc::ClientContext* context, const pb::GenerateResourceConfig_Request& request) const;

  /// Calls GetFunctions: "/ovplugin5.Provider/GetFunctions".
  rpc::Result<pb::GetFunctions_Response> GetFunctions(
      grpc::ClientContext* context, const pb::GetFunctions_Request& request) const;

  /// Calls GetMetadata: "/ovplugin5.Provider/GetMetadata".
  rpc::Result<pb::GetMetadata_Response> GetMetadata(grpc::ClientContext* context,
                                                    const pb::GetMetadata_Request& request) const;

  /// Calls GetResourceIdentitySchemas: "/ovplugin5.Provider/GetResourceIdentitySchemas".
  rpc::Result<pb::GetResourceIdentitySchemas_Response> GetResourceIdentitySchemas(
      grpc::ClientContext* context, const pb::GetResourceIdentitySchemas_Request& request) const;

  /// Calls GetSchema: "/ovplugin5.Provider/GetSchema".
  rpc::Result<pb::GetProviderSchema_Response> GetSchema(
      grpc::ClientContext* context, const pb::GetProviderSchema_Request& request) const;

  /// Calls ImportResourceState: "/ovplugin5.Provider/ImportResourceState".
  rpc::Result<pb::ImportResourceState_Response> ImportResourceState(
      grpc::ClientContext* context, const pb::ImportResourceState_Request& request) const;

  /// Opens the InvokeAction stream, "/ovplugin5.Provider/InvokeAction":
  /// sends the request and closes the sending side.
  rpc::Result<std::unique_ptr<InvokeActionStream>> InvokeAction(
      grpc::ClientContext* context, const pb::InvokeAction_Request& request) const;

  /// Opens the ListResource stream, "/ovplugin5.Provider/ListResource":
  /// sends the request and closes the sending side.
  rpc::Result<std::unique_ptr<ListResourceStream>> ListResource(
      grpc::ClientContext* context, const pb::ListResource_Request& request) const;

  /// Calls MoveResourceState: "/ovplugin5.Provider/MoveResourceState".
  rpc::Result<pb::MoveResourceState_Response> MoveResourceState(
      grpc::ClientContext* context, const pb::MoveResourceState_Request& request) const;

  /// Calls OpenEphemeralResource: "/ovplugin5.Provider/OpenEphemeralResource".
  rpc::Result<pb::OpenEphemeralResource_Response> OpenEphemeralResource(
      grpc::ClientContext* context, const pb::OpenEphemeralResource_Request& request) const;

  /// Calls PlanAction: "/ovplugin5.Provider/PlanAction".
  rpc::Result<pb::PlanAction_Response> PlanAction(grpc::ClientContext* context,
                                                  const pb::PlanAction_Request& request) const;

  /// Calls PlanResourceChange: "/ovplugin5.Provider/PlanResourceChange".
  rpc::Result<pb::PlanResourceChange_Response> PlanResourceChange(
      grpc::ClientContext* context, const pb::PlanResourceChange_Request& request) const;

  /// Calls PrepareProviderConfig: "/ovplugin5.Provider/PrepareProviderConfig".
  rpc::Result<pb::PrepareProviderConfig_Response> PrepareProviderConfig(
      grpc::ClientContext* context, const pb::PrepareProviderConfig_Request& request) const;

  /// Calls ReadDataSource: "/ovplugin5.Provider/ReadDataSource".
  rpc::Result<pb::ReadDataSource_Response> ReadDataSource(
      grpc::ClientContext* context, const pb::ReadDataSource_Request& request) const;

  /// Calls ReadResource: "/ovplugin5.Provider/ReadResource".
  rpc::Result<pb::ReadResource_Response> ReadResource(
      grpc::ClientContext* context, const pb::ReadResource_Request& request) const;

  /// Calls RenewEphemeralResource: "/ovplugin5.Provider/RenewEphemeralResource".
  rpc::Result<pb::RenewEphemeralResource_Response> RenewEphemeralResource(
      grpc::ClientContext* context, const pb::RenewEphemeralResource_Request& request) const;

  /// Calls Stop: "/ovplugin5.Provider/Stop".
  rpc::Result<pb::Stop_Response> Stop(grpc::ClientContext* context,
                                      const pb::Stop_Request& request) const;

  /// Calls UpgradeResourceIdentity: "/ovplugin5.Provider/UpgradeResourceIdentity".
  rpc::Result<pb::UpgradeResourceIdentity_Response> UpgradeResourceIdentity(
      grpc::ClientContext* context, const pb::UpgradeResourceIdentity_Request& request) const;

  /// Calls UpgradeResourceState: "/ovplugin5.Provider/UpgradeResourceState".
  rpc::Result<pb::UpgradeResourceState_Response> UpgradeResourceState(
      grpc::ClientContext* context, const pb::UpgradeResourceState_Request& request) const;

  /// Calls ValidateActionConfig: "/ovplugin5.Provider/ValidateActionConfig".
  rpc::Result<pb::ValidateActionConfig_Response> ValidateActionConfig(
      grpc::ClientContext* context, const pb::ValidateActionConfig_Request& request) const;

  /// Calls ValidateDataSourceConfig: "/ovplugin5.Provider/ValidateDataSourceConfig".
  rpc::Result<pb::ValidateDataSourceConfig_Response> ValidateDataSourceConfig(
      grpc::ClientContext* context, const pb::ValidateDataSourceConfig_Request& request) const;

  /// Calls ValidateEphemeralResourceConfig: "/ovplugin5.Provider/ValidateEphemeralResourceConfig".
  rpc::Result<pb::ValidateEphemeralResourceConfig_Response> ValidateEphemeralResourceConfig(
      grpc::ClientContext* context,
      const pb::ValidateEphemeralResourceConfig_Request& request) const;

  /// Calls ValidateListResourceConfig: "/ovplugin5.Provider/ValidateListResourceConfig".
  rpc::Result<pb::ValidateListResourceConfig_Response> ValidateListResourceConfig(
      grpc::ClientContext* context, const pb::ValidateListResourceConfig_Request& request) const;

  /// Calls ValidateResourceTypeConfig: "/ovplugin5.Provider/ValidateResourceTypeConfig".
  rpc::Result<pb::ValidateResourceTypeConfig_Response> ValidateResourceTypeConfig(
      grpc::ClientContext* context, const pb::ValidateResourceTypeConfig_Request& request) const;

 private:
  std::shared_ptr<grpc::ChannelInterface> channel_;
};

}  // namespace ovpolicy::internal::ovplugin5
