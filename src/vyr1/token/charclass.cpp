/*
 * Classifies ASCII characters by direct comparison and the rest by the Unicode category that
 * utf8proc reports.
 */
#include "vyr1/token/charclass.h"

#include <utf8proc.h>

namespace ovpolicy::vyr1::token {

bool IsLetter(char32_t ch) {
  if (ch < 0x80) return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
  // Combining marks and letter-like numbers are separate categories and do not count as letters.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(ch))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return true;
    default: return false;
  }
}

bool IsDigit(char32_t ch) {
  if (ch < 0x80) return IsDecimal(ch);
  return utf8proc_category(static_cast<utf8proc_int32_t>(ch)) == UTF8PROC_CATEGORY_ND;
}

}  // namespace ovpolicy::vyr1::token
