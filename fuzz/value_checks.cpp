/*
 * Checks a value against itself and against its deeply unmarked form: first the marks, then
 * equality and inequality, then the canonical key. The equality and the key of the unmarked form
 * are compared only for wholly known values, as the last step.
 */
#include "value_checks.h"

#include <string_view>
#include <utility>

#include "check.h"
#include "value/marks.h"
#include "value/type.h"

namespace ovpolicy::fuzz {

namespace {

// Expects the comparison result `eq` to be a bool that is true, or unknown when `mayBeUnknown`.
void ExpectNotFalse(const value::TypedValue& eq, bool mayBeUnknown, std::string_view what) {
  // An equality carries the marks of its sides, so they come off before its type and truth are
  // read.
  const value::TypedValue plain = eq.Unmark().first;
  Expect(plain.Type() == value::ValueType::Bool(), "an equality is a bool");
  if (!plain.IsKnown()) {
    Expect(mayBeUnknown, what);
    return;
  }
  // Only a known result gets here, and the null test comes before True() reads it.
  Expect(!plain.IsNull() && plain.True(), what);
}

}  // namespace

void ExpectValueIdentities(const value::TypedValue& v) {
  auto [plain, marks] = v.UnmarkDeep();
  Expect(!plain.ContainsMarked(), "a deep unmarking leaves no mark");
  Expect(marks.empty() == !v.ContainsMarked(), "a deep unmarking gives back the marks it removed");
  for (const value::Mark& m : v.Marks().Items()) {
    Expect(marks.Contains(m), "a deep unmarking gives back the top-level marks");
  }
  if (!v.ContainsMarked()) Expect(plain.RawEquals(v), "an unmarked value unmarks to itself");

  const bool known = v.IsWhollyKnown();
  const value::TypedValue self = value::Equals(v, v);
  Expect(self.Unmark().second == marks, "an equality carries every mark of its sides");
  ExpectNotFalse(self, !known, "a value equals itself");
  const value::TypedValue selfNot = value::NotEqual(v, v).Unmark().first;
  Expect(selfNot.IsKnown() == self.IsKnown(), "inequality is known where equality is");
  if (selfNot.IsKnown()) Expect(!selfNot.True(), "a value is not unequal to itself");

  // The equality below is not allowed to be unknown, so a value with an unknown part stops here.
  if (!known || v.IsNoValue()) return;
  ExpectNotFalse(value::Equals(plain, v), false, "a value equals its unmarked form");
  Expect(value::CanonicalKey(plain) == value::CanonicalKey(v),
         "a value and its unmarked form have one canonical key");
}

}  // namespace ovpolicy::fuzz
