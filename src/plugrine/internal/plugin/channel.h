// The text form of a stdio channel number, as log lines show it.
#pragma once

#include <string>

// Thread-safety: pure function.
namespace ovpolicy::plugrine::plugin {

/// Returns the channel's name ("STDOUT"), or its number in decimal when it has none.
std::string ChannelName(int channel);

}  // namespace ovpolicy::plugrine::plugin
