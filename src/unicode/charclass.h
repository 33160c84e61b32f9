// Character classes of the configuration language: white space and identifier characters.
#pragma once

namespace ovpolicy::unicode {

/// Reports whether `c` has the Unicode White_Space property (Unicode 15.0).
bool IsWhiteSpace(char32_t c);

/// Reports whether `c` has the ID_Start property of Unicode 9.0.
bool IsIdStart(char32_t c);

/// Reports whether `c` has the ID_Continue property of Unicode 9.0.
bool IsIdContinue(char32_t c);

}  // namespace ovpolicy::unicode
