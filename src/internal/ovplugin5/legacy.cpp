#include "internal/ovplugin5/legacy.h"

#include "internal/ovplugin5/ovplugin5.pb.h"

namespace ovpolicy::internal::ovplugin5 {

providerrpc::LegacyDescriptor LegacyDescriptorOf(const google::protobuf::Descriptor* message) {
  return providerrpc::CompressedFileOf<::ovplugin5::DynamicValue>().For(message);
}

providerrpc::LegacyDescriptor LegacyDescriptorOf(
    const google::protobuf::EnumDescriptor* enumeration) {
  return providerrpc::CompressedFileOf<::ovplugin5::DynamicValue>().For(enumeration);
}

}  // namespace ovpolicy::internal::ovplugin5
