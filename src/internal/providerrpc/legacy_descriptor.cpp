/*
 * Compresses the serialized description of a protobuf file once and pairs it with index paths that
 * locate a message or enumeration inside it. Both For overloads first reject a descriptor of
 * another file, then take the shared bytes from Bytes and compute a fresh path with IndexPath. The
 * views handed out point into the CompressedFile, so they are valid only while it lives. Gunzip
 * undoes Gzip and returns bad input as an error.
 */
#include "internal/providerrpc/legacy_descriptor.h"

#include <google/protobuf/descriptor.pb.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "errors/error.h"
#include "errors/fatal.h"

namespace ovpolicy::internal::providerrpc {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // zlib's marker for the gzip wrapper

}  // namespace

std::string Gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    errors::Fatal("gzip: deflateInit2 failed");
  }
  // A single deflate call with Z_FINISH must find room for the whole output, so the buffer starts
  // at zlib's upper bound and is cut to total_out afterwards.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    errors::Fatal("gzip: deflate did not finish");
  }
  out.resize(zs.total_out);
  return out;
}

errors::Result<std::string> Gunzip(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
    return errors::Error("gunzip: cannot start inflating");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated input
  }
  inflateEnd(&zs);
  // Input left over after Z_STREAM_END means that bytes follow the gzip member, so trailing data
  // is refused just like a truncated stream.
  if (rc != Z_STREAM_END || zs.avail_in != 0)
    return errors::Error("gunzip: truncated or invalid gzip data");
  return out;
}

std::vector<int> IndexPath(const google::protobuf::Descriptor* message) {
  std::vector<int> path;
  // Collects the innermost index first, then reverses: the second type nested in the file's fourth
  // message gives 1, 3 and so {3, 1}.
  for (const auto* m = message; m != nullptr; m = m->containing_type()) path.push_back(m->index());
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<int> IndexPath(const google::protobuf::EnumDescriptor* enumeration) {
  std::vector<int> path;
  if (enumeration->containing_type() != nullptr) path = IndexPath(enumeration->containing_type());
  path.push_back(enumeration->index());
  return path;
}

void CompressedFile::RequireInFile(const google::protobuf::FileDescriptor* file) const {
  // An index path has meaning only in its own file, so descriptors are compared by pointer.
  if (file != file_()) {
    errors::Fatal("legacy descriptor: " + std::string(file->name()) + " is not " +
                  std::string(file_()->name()));
  }
}

std::string_view CompressedFile::Bytes() {
  // gzipped_ is written only in here, so later callers can read it without a lock.
  std::call_once(once_, [this] {
    google::protobuf::FileDescriptorProto proto;
    file_()->CopyTo(&proto);
    gzipped_ = Gzip(proto.SerializeAsString());
  });
  return gzipped_;
}

LegacyDescriptor CompressedFile::For(const google::protobuf::Descriptor* message) {
  RequireInFile(message->file());
  return LegacyDescriptor{Bytes(), IndexPath(message)};
}

LegacyDescriptor CompressedFile::For(const google::protobuf::EnumDescriptor* enumeration) {
  RequireInFile(enumeration->file());
  return LegacyDescriptor{Bytes(), IndexPath(enumeration)};
}

}  // namespace ovpolicy::internal::providerrpc
