// Parsing of the arguments that modes share.
#pragma once

#include <string_view>

#include "vyr/pos.h"

namespace ovpolicy::casetest {

/// Parses "L,C,B" (line, column, byte) into `pos`; false, leaving `pos` alone, otherwise.
bool ParsePosArg(std::string_view text, vyr::Pos& pos);

/// Parses the mode argument "start=L,C,B" into `pos`; false for any other argument.
bool ParseStartArg(std::string_view arg, vyr::Pos& pos);

}  // namespace ovpolicy::casetest
