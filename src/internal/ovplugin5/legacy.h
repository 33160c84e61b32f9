// The legacy descriptor accessor of the protocol 5 messages: "ovplugin5.proto" gzip-compressed,
// made once on first demand, with the index path of a message or enumeration of that file.
#pragma once

#include <google/protobuf/descriptor.h>

#include "internal/providerrpc/legacy_descriptor.h"

namespace ovpolicy::internal::ovplugin5 {

/// Returns the compressed "ovplugin5.proto" description and the index path of `message`.
providerrpc::LegacyDescriptor LegacyDescriptorOf(const google::protobuf::Descriptor* message);

/// Returns the compressed "ovplugin5.proto" description and the index path of `enumeration`.
providerrpc::LegacyDescriptor LegacyDescriptorOf(
    const google::protobuf::EnumDescriptor* enumeration);

}  // namespace ovpolicy::internal::ovplugin5
