// The legacy descriptor accessor of generated protocol messages: the file description in
// serialized, gzip-compressed form, with a message's or enumeration's index path in that file.
#pragma once

#include <google/protobuf/descriptor.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

namespace ovpolicy::internal::providerrpc {

/// The compressed file description and one index path within it.
struct LegacyDescriptor {
  std::string_view Gzipped;  // RFC 1952 gzip of the serialized FileDescriptorProto
  std::vector<int> Path;     // top-level index first, then nested indices
};

/// Returns RFC 1952 gzip of `data` (zlib, default level).
std::string Gzip(std::string_view data);

/// Returns `data` expanded from RFC 1952 gzip, or an error when it is not whole, valid gzip.
errors::Result<std::string> Gunzip(std::string_view data);

/// Returns the index path of a message: its index in the file, then in each enclosing message.
std::vector<int> IndexPath(const google::protobuf::Descriptor* message);

/// Returns the index path of an enumeration: its enclosing message's path, then its own index.
std::vector<int> IndexPath(const google::protobuf::EnumDescriptor* enumeration);

/// The compressed description of one file, made on first demand and once for the process.
/// Safe to use from any thread; the first caller compresses, concurrent first callers wait.
class CompressedFile {
 public:
  /// Describes `file`, which must outlive this object (generated files live for ever).
  explicit CompressedFile(const google::protobuf::FileDescriptor* (*file)()) : file_(file) {}

  /// Returns the gzip-compressed serialized description, compressing it on the first call.
  std::string_view Bytes();

  /// Returns the compressed description with the path of `message`, which must be in the file.
  LegacyDescriptor For(const google::protobuf::Descriptor* message);

  /// Returns the compressed description with the path of `enumeration`, in the file.
  LegacyDescriptor For(const google::protobuf::EnumDescriptor* enumeration);

 private:
  void RequireInFile(const google::protobuf::FileDescriptor* file) const;
  const google::protobuf::FileDescriptor* (*file_)();
  std::once_flag once_;
  std::string gzipped_;
};

/// The compressed description of the generated file that declares message `Anchor`: one object
/// per file for the process, made on first use.
template <class Anchor>
CompressedFile& CompressedFileOf() {
  static CompressedFile file(+[] { return Anchor::descriptor()->file(); });
  return file;
}

}  // namespace ovpolicy::internal::providerrpc
