/*
 * Gives access to the shared sensitivity mark and searches a value and its nested items for a mark
 * by text.
 */
#include "policy/lang/sensitive.h"

#include <string>

#include "value/path.h"
#include "value/value.h"

namespace ovpolicy::policy::lang {

const value::Mark& Sensitive() { return value::SensitiveMark(); }

bool Contains(const value::TypedValue& v, std::string_view markText) {
  const value::Mark wanted(value::kValueMark, std::string(markText));
  bool found = false;
  value::Walk(v, [&](const value::ValuePath&, const value::TypedValue& item) {
    // After a match, further visits return at once without testing marks.
    if (found) return false;
    if (item.HasMark(wanted)) found = true;
    return !found;
  });
  return found;
}

}  // namespace ovpolicy::policy::lang
