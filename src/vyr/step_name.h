// The name of a traversal step, in half the room of a string.
#pragma once

// Thread-safety: immutable; safe to share (copies of a long name share one block, counted
// atomically).

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace ovpolicy::vyr {

/// An immutable name, read like a string: up to kInline bytes are kept in place, a longer name
/// in a heap block that its copies share. 16 bytes where a `std::string` takes 32, and no
/// copy of a long name allocates. It converts to `std::string_view` and to `std::string`.
class StepName {
 public:
  /// The longest name kept in place.
  static constexpr std::size_t kInline = 15;

  /// The empty name.
  StepName() noexcept { bytes_[kTag] = 0; }
  /// A name of the bytes of `name`.
  StepName(std::string_view name);  // NOLINT(google-explicit-constructor): reads like a string
  /// A name of the bytes of `name`.
  StepName(const std::string& name)  // NOLINT(google-explicit-constructor)
      : StepName(std::string_view(name)) {}
  /// A name of the bytes of `name`, a terminated string.
  StepName(const char* name)  // NOLINT(google-explicit-constructor)
      : StepName(std::string_view(name)) {}
  /// The same name; a long one shares its block.
  StepName(const StepName& other) noexcept;
  /// Takes over the name of `other`, which is left empty.
  StepName(StepName&& other) noexcept;
  /// Becomes the same name as `other`.
  StepName& operator=(const StepName& other) noexcept;
  /// Takes over the name of `other`, which is left empty.
  StepName& operator=(StepName&& other) noexcept;
  ~StepName() { Drop(); }

  /// The bytes of the name.
  std::string_view View() const noexcept {
    // Both forms keep their size and where their bytes start in the name itself.
    if (IsLong()) return std::string_view(LongBlock()->Bytes, LongSize());
    return std::string_view(bytes_, static_cast<unsigned char>(bytes_[kTag]));
  }
  /// The bytes of the name.
  operator std::string_view() const noexcept { return View(); }  // NOLINT: reads like a string
  /// A string of the bytes of the name.
  operator std::string() const { return std::string(View()); }  // NOLINT: reads like a string
  /// A string of the bytes of the name.
  std::string str() const { return std::string(View()); }  // NOLINT(readability-identifier-naming)
  /// The first byte of the name (not terminated).
  const char* data() const noexcept {
    return View().data();
  }  // NOLINT(readability-identifier-naming)
  /// The number of bytes.
  std::size_t size() const noexcept {
    return View().size();
  }  // NOLINT(readability-identifier-naming)
  /// Reports whether the name has no bytes.
  bool empty() const noexcept { return size() == 0; }  // NOLINT(readability-identifier-naming)

  /// Byte-wise equality.
  friend bool operator==(const StepName& a, const StepName& b) noexcept {
    return a.View() == b.View();
  }
  /// Byte-wise equality with any text.
  friend bool operator==(const StepName& a, std::string_view b) noexcept { return a.View() == b; }
  /// Byte-wise equality with a string.
  friend bool operator==(const StepName& a, const std::string& b) noexcept {
    return a.View() == std::string_view(b);
  }
  /// Byte-wise equality with a terminated string.
  friend bool operator==(const StepName& a, const char* b) noexcept {
    return a.View() == std::string_view(b);
  }
  /// Byte order.
  friend std::strong_ordering operator<=>(const StepName& a, const StepName& b) noexcept {
    return a.View() <=> b.View();
  }
  /// Byte order against any text.
  friend std::strong_ordering operator<=>(const StepName& a, std::string_view b) noexcept {
    return a.View() <=> b;
  }
  /// Byte order against a string.
  friend std::strong_ordering operator<=>(const StepName& a, const std::string& b) noexcept {
    return a.View() <=> std::string_view(b);
  }
  /// Byte order against a terminated string.
  friend std::strong_ordering operator<=>(const StepName& a, const char* b) noexcept {
    return a.View() <=> std::string_view(b);
  }
  /// The name followed by `b`.
  friend std::string operator+(const StepName& a, std::string_view b) {
    std::string out(a.View());
    out.append(b);
    return out;
  }
  /// `a` followed by the name.
  friend std::string operator+(std::string_view a, const StepName& b) {
    std::string out(a);
    out.append(b.View());
    return out;
  }
  /// `a` followed by the name.
  friend std::string operator+(const std::string& a, const StepName& b) {
    return std::string_view(a) + b;
  }
  /// `a` followed by the name.
  friend std::string operator+(const char* a, const StepName& b) { return std::string_view(a) + b; }
  /// Writes the bytes of the name.
  friend std::ostream& operator<<(std::ostream& out, const StepName& n) { return out << n.View(); }

 private:
  // A long name's bytes, shared by its copies.
  struct Block {
    std::atomic<std::uint32_t> Refs;
    std::uint32_t Size;
    char Bytes[1];  // Size bytes
  };
  // The last byte: the size of a name kept in place, or kLongTag.
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kLongTag = 0xFF;
  bool IsLong() const noexcept { return static_cast<unsigned char>(bytes_[kTag]) == kLongTag; }
  Block* LongBlock() const noexcept {
    Block* b;
    std::memcpy(&b, bytes_, sizeof b);
    return b;
  }
  std::uint32_t LongSize() const noexcept {
    std::uint32_t n;
    std::memcpy(&n, bytes_ + sizeof(Block*), sizeof n);
    return n;
  }
  // Lets go of a long name's block.
  void Drop() noexcept;

  // In place: the bytes, then their number in the last byte. Long: the block's address, the
  // number of bytes (32 bits), then kLongTag in the last byte.
  alignas(8) char bytes_[16];
};

static_assert(sizeof(StepName) == 16);

}  // namespace ovpolicy::vyr
