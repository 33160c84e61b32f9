/*
 * Answers descriptor lookups for protocol 6 messages and enumerations. Both overloads select the
 * compressed file through the same type, DynamicValue, and so share one copy.
 */
#include "internal/ovplugin6/legacy.h"

#include "internal/ovplugin6/ovplugin6.pb.h"

namespace ovpolicy::internal::ovplugin6 {

providerrpc::LegacyDescriptor LegacyDescriptorOf(const google::protobuf::Descriptor* message) {
  return providerrpc::CompressedFileOf<::ovplugin6::DynamicValue>().For(message);
}

providerrpc::LegacyDescriptor LegacyDescriptorOf(
    const google::protobuf::EnumDescriptor* enumeration) {
  return providerrpc::CompressedFileOf<::ovplugin6::DynamicValue>().For(enumeration);
}

}  // namespace ovpolicy::internal::ovplugin6
