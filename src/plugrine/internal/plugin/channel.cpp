/*
 * Turns a stdio channel number into text, using the generated enum's name when it knows the number
 * and decimal digits otherwise.
 */
#include "plugrine/internal/plugin/channel.h"

#include "internal/plugin/grpc_stdio.pb.h"

namespace ovpolicy::plugrine::plugin {

std::string ChannelName(int channel) {
  if (::plugin::StdioData_Channel_IsValid(channel)) {
    return ::plugin::StdioData_Channel_Name(static_cast<::plugin::StdioData_Channel>(channel));
  }
  return std::to_string(channel);
}

}  // namespace ovpolicy::plugrine::plugin
