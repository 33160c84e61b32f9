/*
 * Checks that Gzip and Gunzip undo each other, that damaged input gives the one Gunzip error, and
 * that index paths run from the file down to nested types, with protobuf's own descriptor.proto as
 * the sample file.
 */
#include "internal/providerrpc/legacy_descriptor.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

namespace ovpolicy::internal::providerrpc {
namespace {

TEST(Gzip, RoundTripsAndCarriesTheGzipHeader) {
  std::string data;
  // The bytes repeat after 251 steps, so 5000 of them compress well and still include zero bytes
  // and values above 127.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7 % 251);
  const std::string packed = Gzip(data);
  // A gzip member has a header of at least 10 bytes and a trailer of 8, so 18 is the lower limit.
  ASSERT_GE(packed.size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);  // RFC 1952 magic
  EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
  EXPECT_EQ(packed[2], 8);  // deflate
  const auto back = Gunzip(packed);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back.value(), data);
  const auto empty = Gunzip(Gzip(""));
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(empty.value(), "");
}

TEST(Gzip, TruncatedOrForeignInputIsRefused) {
  // Cutting 4 bytes removes half of the trailer: the compressed data is complete, but the stream
  // never reaches its end.
  const std::string packed = Gzip(std::string(1000, 'a'));
  for (const std::string& bad :
       {packed.substr(0, packed.size() - 4), std::string("not gzip at all"), packed + "trailing"}) {
    const auto got = Gunzip(bad);
    ASSERT_FALSE(got.ok()) << bad.size();
    EXPECT_EQ(got.error().Message(), "gunzip: truncated or invalid gzip data");
  }
}

TEST(IndexPath, FollowsNestingFromTheFileDown) {
  namespace pb = google::protobuf;
  // descriptor.proto: FileDescriptorSet is message 0, FieldDescriptorProto holds enum Type.
  EXPECT_EQ(IndexPath(pb::FileDescriptorSet::descriptor()), (std::vector<int>{0}));
  const pb::Descriptor* reserved = pb::DescriptorProto_ReservedRange::descriptor();
  std::vector<int> want = {pb::DescriptorProto::descriptor()->index(), reserved->index()};
  EXPECT_EQ(IndexPath(reserved), want);
  const pb::EnumDescriptor* type = pb::FieldDescriptorProto_Type_descriptor();
  want = {pb::FieldDescriptorProto::descriptor()->index(), type->index()};
  EXPECT_EQ(IndexPath(type), want);
  EXPECT_EQ(want.size(), 2u);
}

}  // namespace
}  // namespace ovpolicy::internal::providerrpc
