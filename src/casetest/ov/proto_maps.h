// Whether a message in protobuf text format reaches a map field, for the modes that cannot read
// map fields in every build.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string_view>

namespace ovpolicy::casetest {

/// Whether `text`, a message of `type` in protobuf text format, names a map field of `type` or
/// of any message type within it (quoted texts and comments are not read).
bool NamesMapField(const google::protobuf::Descriptor& type, std::string_view text);

}  // namespace ovpolicy::casetest
