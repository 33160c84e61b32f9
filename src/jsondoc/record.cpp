/*
 * Reads the members of a JSON object into the fields of a record and words type mismatches with
 * the path of the value. ReadObject finds the field for a key and calls its reader with a Path one
 * step longer. Paths are linked through parent pointers and become text only when TypeError needs
 * them.
 */
#include "jsondoc/record.h"

#include "unicode/casefold.h"

namespace ovpolicy::jsondoc {

std::string Path::String() const {
  std::string parent_ = Parent == nullptr ? std::string() : Parent->String();
  // A parentless empty key is the document itself. Below it, versions, element 0 and os build up
  // as "versions", "versions[0]", "versions[0].os".
  if (Parent == nullptr && !IsIndex && Key.empty()) return parent_;
  if (IsIndex) return parent_ + "[" + std::to_string(Index) + "]";
  return parent_.empty() ? std::string(Key) : parent_ + "." + std::string(Key);
}

errors::Error TypeError(const Path& at, Type want, Type found) {
  const std::string path = at.String();
  const std::string where = path.empty() ? "the document" : "\"" + path + "\"";
  return errors::Error("cannot read " + where + ": expected " + std::string(TypeName(want)) +
                       ", found " + std::string(TypeName(found)));
}

std::optional<errors::Error> ReadObject(const Value& v, const Path& path,
                                        std::span<const Field> fields) {
  if (v.Type == Type::Null) return std::nullopt;
  if (v.Type != Type::Object) return TypeError(path, Type::Object, v.Type);
  for (const auto& [key, member] : v.Members) {
    const Field* target = nullptr;
    for (const Field& f : fields) {
      if (f.Key == key) {
        target = &f;
        break;
      }
    }
    // Folding is tried only after all fields failed to match exactly, so an earlier near match
    // cannot take a key from its exact field.
    if (target == nullptr) {
      for (const Field& f : fields) {
        if (unicode::EqualFold(f.Key, key)) {
          target = &f;
          break;
        }
      }
    }
    if (target == nullptr || member.Type == Type::Null) continue;
    // The child path is a temporary that lives only for this call, so a reader must not keep a
    // pointer to it.
    if (auto err = target->Read(member, path.Member(key))) return err;
  }
  return std::nullopt;
}

// The field stores the pointer, so `out` must live until the reading is done.
Field Text(std::string_view key, std::string* out) {
  return Field{key, [out](const Value& v, const Path& path) -> std::optional<errors::Error> {
                 if (v.Type != Type::String) return TypeError(path, Type::String, v.Type);
                 *out = v.Text;
                 return std::nullopt;
               }};
}

}  // namespace ovpolicy::jsondoc
