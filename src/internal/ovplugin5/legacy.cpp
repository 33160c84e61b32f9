/*
 * Answers descriptor lookups for the protocol 5 messages and enumerations. Both overloads use the
 * same compressed copy of the schema file.
 */
#include "internal/ovplugin5/legacy.h"

#include "internal/ovplugin5/ovplugin5.pb.h"

namespace ovpolicy::internal::ovplugin5 {

namespace {

const google::protobuf::FileDescriptor* File() {
  return ::ovplugin5::DynamicValue::descriptor()->file();
}

providerrpc::CompressedFile& Compressed() {
  // A function-local static is built on the first call, even when several threads arrive together.
  static providerrpc::CompressedFile file(&File);
  return file;
}

}  // namespace

providerrpc::LegacyDescriptor LegacyDescriptorOf(const google::protobuf::Descriptor* message) {
  return Compressed().For(message);
}

providerrpc::LegacyDescriptor LegacyDescriptorOf(
    const google::protobuf::EnumDescriptor* enumeration) {
  return Compressed().For(enumeration);
}

}  // namespace ovpolicy::internal::ovplugin5
