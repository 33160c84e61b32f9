/*
 * Converts between Value and MessagePack bytes. Encode visits the variant and picks the shortest
 * form by size for integers and lengths, recursing into lists and records; Put and Head write the
 * big-endian numbers and type heads. Decode drives a Reader that keeps one position in the bytes,
 * dispatches on the type byte and checks a claimed length against what is left before using it.
 * The first failure is handed back unchanged through the nested reads.
 */
#include "plugrine/internal/netrpc/value.h"

namespace ovpolicy::plugrine::internal::netrpc {

namespace {

constexpr int kMaxDepth = 32;

// Appends the low `bytes` bytes of `v`, highest first: 300 in two bytes gives 01 2c.
void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Writes a type head with the smallest length form that fits. A `b8` of 0 means the kind has no
// one-byte length, as with lists and records: 40 characters of text give d9 28, while 40 list
// items give dc 00 28.
void Head(std::string& out, uint64_t n, uint8_t fix, uint64_t fixMax, uint8_t b8, uint8_t b16,
          uint8_t b32) {
  if (n <= fixMax) {
    out += static_cast<char>(fix | n);
  } else if (b8 != 0 && n <= 0xff) {
    out += static_cast<char>(b8);
    Put(out, n, 1);
  } else if (n <= 0xffff) {
    out += static_cast<char>(b16);
    Put(out, n, 2);
  } else {
    out += static_cast<char>(b32);
    Put(out, n, 4);
  }
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool AtEnd() const { return pos_ == b_.size(); }

  errors::Result<Value> Read(int depth) {
    // The outermost value is at depth 0, so 32 nested lists can still hold a plain value. This
    // bounds the recursion whatever the input.
    if (depth > kMaxDepth) return Fail("values nest too deeply");
    uint8_t t = 0;
    if (!Byte(t)) return Fail("truncated value");
    if (t <= 0x7f) return Value{uint64_t{t}};
    if ((t & 0xe0) == 0xa0) return Str(t & 0x1f);
    if ((t & 0xf0) == 0x90) return List(t & 0x0f, depth);
    if ((t & 0xf0) == 0x80) return Map(t & 0x0f, depth);
    uint64_t n = 0;
    switch (t) {
      case 0xc0: return Value{};
      case 0xc2: return Value{false};
      case 0xc3: return Value{true};
      case 0xcc:
      case 0xcd:
      case 0xce:
      case 0xcf:
        // The type byte gives the width: cc to cf read 1, 2, 4 or 8 bytes.
        if (!Uint(n, 1 << (t - 0xcc))) return Fail("truncated integer");
        return Value{n};
      case 0xd0:
      case 0xd1:
      case 0xd2:
      case 0xd3: {
        const int w = 1 << (t - 0xd0);
        if (!Uint(n, w)) return Fail("truncated integer");
        // Tests the sign bit of the `w`-byte number: d0 ff is refused, d0 05 gives 5.
        if (n >> (8 * w - 1) & 1) return Fail("negative integer");
        return Value{n};
      }
      case 0xd9:
      case 0xda:
      case 0xdb:
        if (!Uint(n, 1 << (t - 0xd9))) return Fail("truncated text");
        return Str(n);
      case 0xdc:
      case 0xdd:
        // Lists and records have no one-byte length, so the widths start at 2.
        if (!Uint(n, 2 << (t - 0xdc))) return Fail("truncated list");
        return List(n, depth);
      case 0xde:
      case 0xdf:
        if (!Uint(n, 2 << (t - 0xde))) return Fail("truncated record");
        return Map(n, depth);
      default: return Fail("unsupported value type " + std::to_string(t));
    }
  }

 private:
  static errors::Error Fail(std::string why) { return errors::Error("msgpack: " + why); }
  bool Byte(uint8_t& v) {
    if (pos_ >= b_.size()) return false;
    v = static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  bool Uint(uint64_t& v, int bytes) {
    if (b_.size() - pos_ < static_cast<size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(b_[pos_++]);
    return true;
  }
  errors::Result<Value> Str(uint64_t n) {
    // Compares with the bytes left, which cannot wrap because `pos_` never passes the end.
    if (b_.size() - pos_ < n) return Fail("truncated text");
    std::string s(b_.substr(pos_, n));
    pos_ += n;
    return Value{std::move(s)};
  }
  errors::Result<Value> List(uint64_t n, int depth) {
    if (b_.size() - pos_ < n) return Fail("truncated list");  // each item takes a byte at least
    Value::List items;
    // The check above keeps this count within the input's size, however many items are claimed.
    items.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      auto item = Read(depth + 1);
      if (!item.ok()) return item;
      items.push_back(item.value());
    }
    return Value{std::move(items)};
  }
  errors::Result<Value> Map(uint64_t n, int depth) {
    if ((b_.size() - pos_) / 2 < n) return Fail("truncated record");
    Value::Record rec;
    for (uint64_t i = 0; i < n; ++i) {
      auto key = Read(depth + 1);
      if (!key.ok()) return key;
      const auto* text = std::get_if<std::string>(&key.value().V);
      if (text == nullptr) return Fail("record key is not text");
      auto val = Read(depth + 1);
      if (!val.ok()) return val;
      // A repeated key keeps its last value.
      rec[*text] = val.value();
    }
    return Value{std::move(rec)};
  }

  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

void Encode(const Value& value, std::string& out) {
  struct Visit {
    std::string& out;
    void operator()(std::monostate) { out += '\xc0'; }
    void operator()(bool b) { out += b ? '\xc3' : '\xc2'; }
    void operator()(uint64_t n) {
      if (n <= 0x7f) {
        out += static_cast<char>(n);
      } else if (n <= 0xff) {
        out += '\xcc';
        Put(out, n, 1);
      } else if (n <= 0xffff) {
        out += '\xcd';
        Put(out, n, 2);
      } else if (n <= 0xffffffffu) {
        out += '\xce';
        Put(out, n, 4);
      } else {
        out += '\xcf';
        Put(out, n, 8);
      }
    }
    void operator()(const std::string& s) {
      Head(out, s.size(), 0xa0, 31, 0xd9, 0xda, 0xdb);
      out += s;
    }
    void operator()(const Value::List& items) {
      Head(out, items.size(), 0x90, 15, 0, 0xdc, 0xdd);
      for (const Value& v : items) Encode(v, out);
    }
    void operator()(const Value::Record& rec) {
      Head(out, rec.size(), 0x80, 15, 0, 0xde, 0xdf);
      // The map iterates in key order, so equal records encode to equal bytes.
      for (const auto& [k, v] : rec) {
        (*this)(k);
        Encode(v, out);
      }
    }
  };
  std::visit(Visit{out}, value.V);
}

errors::Result<Value> Decode(std::string_view bytes) {
  Reader r(bytes);
  auto v = r.Read(0);
  if (!v.ok()) return v;
  // Read stops after one value, so without this 01 02 would decode as 1.
  if (!r.AtEnd()) return errors::Error("msgpack: bytes after the value");
  return v;
}

}  // namespace ovpolicy::plugrine::internal::netrpc
