// Interned source file names: a range copies a pointer, never the text.
#pragma once

// Thread-safety: names are immutable; the intern pool is locked; safe from any thread.

#include <compare>
#include <ostream>
#include <string>
#include <string_view>

namespace ovpolicy::vyr {

/// A file name held once per process; copies and equality are pointer operations, so every
/// token and range of a file shares one name. Thread-safe; names are never released.
class FileName {
 public:
  /// The empty name.
  constexpr FileName() = default;
  /// The interned name equal to `name`.
  FileName(std::string_view name);  // NOLINT: implicit, so ranges accept plain strings
  /// The interned name equal to `name`.
  FileName(const std::string& name) : FileName(std::string_view(name)) {}  // NOLINT
  /// The interned name equal to `name`.
  FileName(const char* name) : FileName(std::string_view(name)) {}  // NOLINT

  /// The text of the name.
  const std::string& Str() const { return name_ != nullptr ? *name_ : Empty(); }
  /// The text of the name.
  operator const std::string&() const { return Str(); }  // NOLINT: reads like a string
  /// The text of the name, as a view.
  operator std::string_view() const { return Str(); }  // NOLINT
  /// Reports whether the name is empty.
  bool empty() const { return name_ == nullptr; }

  /// Equal names are the same interned object.
  friend bool operator==(const FileName& a, const FileName& b) { return a.name_ == b.name_; }
  /// Orders by the text of the names.
  friend std::strong_ordering operator<=>(const FileName& a, const FileName& b) {
    return a.name_ == b.name_ ? std::strong_ordering::equal : a.Str().compare(b.Str()) <=> 0;
  }
  /// Writes the text of the name.
  friend std::ostream& operator<<(std::ostream& out, const FileName& f) { return out << f.Str(); }

 private:
  // The text of the empty name.
  static const std::string& Empty();
  // The interned text; null for the empty name, so that default ranges cost nothing to make.
  const std::string* name_ = nullptr;
};

/// The text of `f` followed by `s`.
inline std::string operator+(const FileName& f, std::string_view s) {
  std::string out = f.Str();
  out.append(s);
  return out;
}

}  // namespace ovpolicy::vyr
