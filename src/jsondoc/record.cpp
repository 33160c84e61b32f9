#include "jsondoc/record.h"

#include "unicode/casefold.h"

namespace ovpolicy::jsondoc {

std::string Path::String() const {
  std::string parent_ = parent == nullptr ? std::string() : parent->String();
  if (parent == nullptr && !isIndex && key.empty()) return parent_;
  if (isIndex) return parent_ + "[" + std::to_string(index) + "]";
  return parent_.empty() ? std::string(key) : parent_ + "." + std::string(key);
}

errors::Error TypeError(const Path& at, Type want, Type found) {
  const std::string path = at.String();
  const std::string where = path.empty() ? "the document" : "\"" + path + "\"";
  return errors::Error("cannot read " + where + ": expected " + std::string(TypeName(want)) +
                       ", found " + std::string(TypeName(found)));
}

std::optional<errors::Error> ReadObject(const Value& v, const Path& path,
                                        std::span<const Field> fields) {
  if (v.type == Type::Null) return std::nullopt;
  if (v.type != Type::Object) return TypeError(path, Type::Object, v.type);
  for (const auto& [key, member] : v.members) {
    const Field* target = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        target = &f;
        break;
      }
    }
    if (target == nullptr) {
      for (const Field& f : fields) {
        if (unicode::EqualFold(f.key, key)) {
          target = &f;
          break;
        }
      }
    }
    if (target == nullptr || member.type == Type::Null) continue;
    if (auto err = target->read(member, path.Member(key))) return err;
  }
  return std::nullopt;
}

Field Text(std::string_view key, std::string* out) {
  return Field{key, [out](const Value& v, const Path& path) -> std::optional<errors::Error> {
                 if (v.type != Type::String) return TypeError(path, Type::String, v.type);
                 *out = v.text;
                 return std::nullopt;
               }};
}

}  // namespace ovpolicy::jsondoc
