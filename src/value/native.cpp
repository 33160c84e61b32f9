/*
 * Holds the checks and error wording that the field codecs share before they store a value, and
 * the Store entry points for scalars and TypedValue. Scalar stores go through ConvertAndStore,
 * which converts first and then calls StoreAt with an empty path, while a TypedValue is copied
 * with no conversion.
 */
#include "value/native.h"
#include "value/value.h"

#include <string>

namespace ovpolicy::value {

namespace detail {

std::string NativeErrorText(const ValuePath& path, std::string_view message) {
  std::string phrase = path.ErrorPhrase();
  // An empty phrase adds no prefix, so a null record reads just "null value is not allowed".
  if (phrase.empty()) return std::string(message);
  return phrase + ": " + std::string(message);
}

std::optional<std::string> CheckStorable(const TypedValue& v, const ValuePath& path,
                                         bool nullAllowed) {
  if (v.IsNoValue()) return NativeErrorText(path, kValueRequired);
  // Marks are tested before unknown and null, so a marked null is refused even when nullAllowed is
  // true.
  if (v.IsMarked()) return NativeErrorText(path, kMarkedNotStored);
  if (!v.IsKnown()) return NativeErrorText(path, kMustBeKnown);
  if (v.IsNull() && !nullAllowed) return NativeErrorText(path, kNullNotAllowed);
  return std::nullopt;
}

}  // namespace detail

Expected<void, std::string> NativeCodec<std::string>::Store(const TypedValue& v, std::string& out) {
  return detail::ConvertAndStore(v, out);
}

Expected<void, std::string> NativeCodec<bool>::Store(const TypedValue& v, bool& out) {
  return detail::ConvertAndStore(v, out);
}

Expected<void, std::string> NativeCodec<std::int64_t>::Store(const TypedValue& v,
                                                             std::int64_t& out) {
  return detail::ConvertAndStore(v, out);
}

Expected<void, std::string> NativeCodec<double>::Store(const TypedValue& v, double& out) {
  return detail::ConvertAndStore(v, out);
}

Expected<void, std::string> NativeCodec<TypedValue>::Store(const TypedValue& v, TypedValue& out) {
  // On this refusal out keeps its old value.
  if (v.IsNoValue()) return std::string(kValueRequired);
  out = v;
  return {};
}

}  // namespace ovpolicy::value
