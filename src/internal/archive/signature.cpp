#include "internal/archive/signature.h"

#include <fcntl.h>
#include <rnp/rnp_err.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "internal/archive/openpgp_packet.h"
#include "internal/archive/rnp_library.h"
#include "internal/archive/signature_math.h"
#include "stdlog/stderr.h"

namespace ovpolicy::internal::archive {

namespace {

constexpr std::size_t kMaxListLine = 64 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The body of the first packet when its tag is 2 (signature). A partial body length keeps the
// first chunk only, which holds the fields read here.
std::optional<std::string_view> FirstSignaturePacket(std::string_view data) {
  auto p = FirstPacket(data);
  if (!p || p->Tag != 2) return std::nullopt;
  return p->Body;
}

// A subpacket length (RFC 4880 5.2.3.1).
std::optional<std::uint32_t> SubpacketLength(PacketReader& r) {
  auto o = r.Be(1);
  if (!o) return std::nullopt;
  if (*o < 192) return *o;
  if (*o < 255) {
    auto o2 = r.Be(1);
    if (!o2) return std::nullopt;
    return ((*o - 192) << 8) + *o2 + 192;
  }
  return r.Be(4);
}

// The library once loaded; only touched after LoadRnp succeeded.
const RnpLibrary& Rnp() { return *LoadRnp().value(); }

struct RnpDeleter {
  void operator()(rnp_ffi_st* p) const { Rnp().FfiDestroy(p); }
  void operator()(rnp_input_st* p) const { Rnp().InputDestroy(p); }
  void operator()(rnp_op_verify_st* p) const { Rnp().OpVerifyDestroy(p); }
  void operator()(rnp_key_handle_st* p) const { Rnp().KeyHandleDestroy(p); }
  void operator()(rnp_output_st* p) const { Rnp().OutputDestroy(p); }
};
template <typename T>
using RnpPtr = std::unique_ptr<T, RnpDeleter>;

RnpPtr<rnp_input_st> Input(std::string_view data) {
  rnp_input_t in = nullptr;
  // An empty buffer is still an input: rnp refuses a null pointer.
  static const std::uint8_t kEmpty = 0;
  const auto* p = data.empty() ? &kEmpty : reinterpret_cast<const std::uint8_t*>(data.data());
  if (Rnp().InputFromMemory(&in, p, data.size(), false) != RNP_SUCCESS) return nullptr;
  return RnpPtr<rnp_input_st>(in);
}

errors::Error RnpError(rnp_result_t code) { return errors::Error(Rnp().ResultToString(code)); }

// Points fd 2 at /dev/null for its lifetime, under the standard-error lock: the library
// writes debug lines there on every failure.
class QuietStderr {
 public:
  QuietStderr() : lock_(stdlog::LockStderr()) {
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  int saved_ = -1;
};

// Whether the signature at `index` verified against a key of the ring.
bool SignatureVerified(rnp_op_verify_t op, std::size_t index, rnp_result_t& status) {
  rnp_op_verify_signature_t s = nullptr;
  if (Rnp().OpVerifyGetSignatureAt(op, index, &s) != RNP_SUCCESS) return false;
  status = Rnp().OpVerifySignatureGetStatus(s);
  // The library marks a signature expired only after it verified; a good signature whose key
  // had lapsed by the reference time, or one dated after it, counts as expired, not as bad.
  return status == RNP_SUCCESS || status == RNP_ERROR_SIGNATURE_EXPIRED;
}

// A signature made after its key's expiry date: the library calls it invalid without checking
// it, so its mathematics are checked here. Only for the first signature, when the library
// found its key, and that key is a primary key, not revoked, was valid up to a time before the
// signature was made, and was created before it.
bool LapsedKeySignatureVerifies(rnp_op_verify_t op, std::string_view list, std::string_view sig) {
  const auto created = SignatureCreationTime(sig);
  const auto packet = FirstPacket(sig);
  if (!created || !packet || packet->Tag != 2 || packet->Partial) return false;
  rnp_op_verify_signature_t s = nullptr;
  if (Rnp().OpVerifyGetSignatureAt(op, 0, &s) != RNP_SUCCESS ||
      Rnp().OpVerifySignatureGetStatus(s) != RNP_ERROR_SIGNATURE_INVALID) {
    return false;
  }
  rnp_key_handle_t rawKey = nullptr;
  if (Rnp().OpVerifySignatureGetKey(s, &rawKey) != RNP_SUCCESS || rawKey == nullptr) return false;
  RnpPtr<rnp_key_handle_st> key(rawKey);
  bool primary = false, revoked = true;
  std::uint64_t till = 0;
  if (Rnp().KeyIsPrimary(key.get(), &primary) != RNP_SUCCESS || !primary ||
      Rnp().KeyIsRevoked(key.get(), &revoked) != RNP_SUCCESS || revoked ||
      Rnp().KeyValidTill64(key.get(), &till) != RNP_SUCCESS || till == 0 ||
      till >= static_cast<std::uint64_t>(*created)) {
    return false;
  }
  rnp_output_t rawOut = nullptr;
  if (Rnp().OutputToMemory(&rawOut, 0) != RNP_SUCCESS) return false;
  RnpPtr<rnp_output_st> out(rawOut);
  std::uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (Rnp().KeyExport(key.get(), out.get(), RNP_KEY_EXPORT_PUBLIC) != RNP_SUCCESS ||
      Rnp().OutputMemoryGetBuf(out.get(), &buf, &len, false) != RNP_SUCCESS) {
    return false;
  }
  const auto keyPacket = FirstPacket(std::string_view(reinterpret_cast<const char*>(buf), len));
  if (!keyPacket || keyPacket->Tag != 6 || keyPacket->Partial) return false;
  PacketReader k(keyPacket->Body);
  const auto keyCreated = k.Skip(1) ? k.Be(4) : std::nullopt;
  if (!keyCreated || *keyCreated > static_cast<std::uint64_t>(*created)) return false;
  return SignatureMathVerifies(list, packet->Body, keyPacket->Body);
}

}  // namespace

std::optional<std::string> ShasumFor(std::string_view list, std::string_view fileName) {
  while (!list.empty()) {
    const std::size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    if (line.size() > kMaxListLine) return std::nullopt;
    list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
    std::string_view fields[3];
    int n = 0;
    std::size_t i = 0;
    while (i < line.size() && n < 3) {
      while (i < line.size() && IsSpace(line[i])) ++i;
      if (i == line.size()) break;
      const std::size_t start = i;
      while (i < line.size() && !IsSpace(line[i])) ++i;
      fields[n++] = line.substr(start, i - start);
    }
    if (n == 2 && fields[1] == fileName) return std::string(fields[0]);
  }
  return std::nullopt;
}

std::optional<std::int64_t> SignatureCreationTime(std::string_view sig) {
  auto body = FirstSignaturePacket(sig);
  if (!body) return std::nullopt;
  PacketReader r(*body);
  auto version = r.Be(1);
  if (!version) return std::nullopt;
  if (*version == 2 || *version == 3) {
    auto hashedLen = r.Be(1);
    if (!hashedLen || *hashedLen != 5 || !r.Skip(1)) return std::nullopt;
    auto t = r.Be(4);
    if (!t) return std::nullopt;
    return static_cast<std::int64_t>(*t);
  }
  if (*version < 4 || *version > 6) return std::nullopt;
  if (!r.Skip(3)) return std::nullopt;  // signature type, public-key and hash algorithms
  auto count = r.Be(*version == 6 ? 4 : 2);
  if (!count) return std::nullopt;
  PacketReader hashed(r.Take(*count));
  while (hashed.Left() > 0) {
    auto len = SubpacketLength(hashed);
    if (!len || *len == 0 || hashed.Left() < *len) return std::nullopt;
    PacketReader sub(hashed.Take(*len));
    const std::uint32_t type = *sub.Be(1) & 0x7f;
    if (type == 2) {
      auto t = sub.Be(4);
      if (!t) return std::nullopt;
      return static_cast<std::int64_t>(*t);
    }
  }
  return std::nullopt;
}

std::optional<errors::Error> VerifyShasums(std::string_view list, std::string_view sig,
                                           const std::vector<std::string>& keys) {
  if (keys.empty()) return errors::Error("no signing keys provided");
  const std::uint64_t ref = [&] {
    auto created = SignatureCreationTime(sig);
    return created ? static_cast<std::uint64_t>(*created)
                   : static_cast<std::uint64_t>(std::time(nullptr));
  }();
  auto lib = LoadRnp();
  if (!lib.ok()) return lib.error();
  QuietStderr quiet;
  rnp_ffi_t raw = nullptr;
  if (Rnp().FfiCreate(&raw, "GPG", "GPG") != RNP_SUCCESS)
    return errors::Error("creating the OpenPGP context failed");
  RnpPtr<rnp_ffi_st> ffi(raw);
  for (const std::string& key : keys) {
    std::string_view text(key);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos ||
        !text.substr(start).starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----")) {
      errors::Error cause("not an ASCII-armored public key block");
      return errors::Error("reading signing key: " + cause.Message(), cause);
    }
    auto in = Input(text);
    if (!in) return errors::Error("reading signing key: out of memory");
    if (rnp_result_t rc = Rnp().ImportKeys(ffi.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr);
        rc != RNP_SUCCESS) {
      errors::Error cause = RnpError(rc);
      return errors::Error("reading signing key: " + cause.Message(), cause);
    }
  }
  Rnp().SetTimestamp(ffi.get(), ref);
  auto data = Input(list);
  auto signature = Input(sig);
  if (!data || !signature)
    return errors::Error("SHASUMS signature verification failed: out of memory");
  rnp_op_verify_t rawOp = nullptr;
  rnp_result_t rc = Rnp().OpVerifyDetachedCreate(&rawOp, ffi.get(), data.get(), signature.get());
  RnpPtr<rnp_op_verify_st> op(rawOp);
  if (rc == RNP_SUCCESS) {
    rc = Rnp().OpVerifyExecute(op.get());
    std::size_t count = 0;
    if (Rnp().OpVerifyGetSignatureCount(op.get(), &count) == RNP_SUCCESS) {
      rnp_result_t status = rc;
      for (std::size_t i = 0; i < count; ++i) {
        if (SignatureVerified(op.get(), i, status)) return std::nullopt;
      }
      if (count > 0) rc = status;
      if (count > 0 && LapsedKeySignatureVerifies(op.get(), list, sig)) return std::nullopt;
    }
    if (rc == RNP_SUCCESS) rc = RNP_ERROR_SIGNATURE_INVALID;  // no signature at all
  }
  errors::Error cause = RnpError(rc);
  return errors::Error("SHASUMS signature verification failed: " + cause.Message(), cause);
}

}  // namespace ovpolicy::internal::archive
