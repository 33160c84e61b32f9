/*
 * Runs an OpenSSL session over two memory buffers and moves the ciphertext between them and the
 * inner connection itself. Client and Server build a context from the TLS settings and wrap a
 * session in an Impl. Handshake, Read and Write then share one pattern: lock `sslMu`, make one
 * OpenSSL call, let Flush send what it sealed and release the lock; when OpenSSL wants more input,
 * the first two call Feed and try again. No network call is made while `sslMu` is held, which lets
 * a reader wait for data while a writer works.
 */
#include "plugrine/tls_conn.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

#include "plugrine/openssl_ptr.h"
#include "sync/mutex.h"

namespace ovpolicy::plugrine {
namespace {

using CtxPtr = std::shared_ptr<SSL_CTX>;
using SslPtr = std::unique_ptr<SSL, OpenSslDeleter<SSL, SSL_free>>;

// The largest plaintext sealed under one hold of the lock: a reader is never kept out long.
constexpr std::size_t kWriteChunk = 256 * 1024;

// The reason of the oldest queued OpenSSL error, and the queue cleared.
std::string Reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "unknown reason";
}

// The one application protocol of the connections: HTTP/2, as gRPC peers insist on.
constexpr unsigned char kALPN[] = {2, 'h', '2'};

// Picks "h2" when the client offers it; a client that offers others gets a closing alert.
int SelectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  unsigned char* chosen = nullptr;
  // The result must be tested rather than `chosen`, because OpenSSL sets the output even when the
  // lists have nothing in common. A client that sends no protocol list at all never reaches this
  // callback.
  if (SSL_select_next_proto(&chosen, outlen, kALPN, sizeof kALPN, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Takes the reason from this thread's error queue, so call it before anything else clears or adds
// to that queue.
errors::Error TLSError(const std::string& what) {
  return errors::Error("tls: " + what + ": " + Reason());
}

// Adds every certificate of the PEM text `pem` to `store`.
std::optional<errors::Error> AddCerts(X509_STORE* store, const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  int added = 0;
  while (bio) {
    CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    // The store takes its own reference, so `cert` may drop its one at the end of each round.
    if (X509_STORE_add_cert(store, cert.get()) != 1)
      return TLSError("adding a trusted certificate");
    ++added;
  }
  ERR_clear_error();  // the end of the text reads as an error
  // Text without a single readable certificate is an error here, rather than an empty store that
  // would show up later as failed handshakes.
  if (added == 0) return errors::Error("tls: no certificate in the trusted certificates");
  return std::nullopt;
}

// Builds the context for one side: protocol floor, own certificate and key, trusted certificates,
// then the verification and ALPN rules of that role. An error at one of the checked steps returns
// early, and the smart pointers free what was made.
errors::Result<CtxPtr> MakeContext(const TLSConfig& tls, bool server) {
  SSL_CTX* made = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (made == nullptr) return TLSError("making the context");
  CtxPtr ctx(made, SSL_CTX_free);
  if (!ctx) return TLSError("making the context");
  SSL_CTX_set_min_proto_version(
      ctx.get(), tls.MinVersion == TLSVersion::TLS13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  BioPtr certBio(BIO_new_mem_buf(tls.Own.CertPem.data(), static_cast<int>(tls.Own.CertPem.size())));
  CertPtr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
  const std::string& keyText = tls.Own.KeyPem.Text();
  BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
  KeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert || !key) return TLSError("reading the own certificate and key");
  // The certificate goes in before the key, and the last call confirms that the two belong
  // together. The context keeps its own references, so the local pointers can go.
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1) {
    return TLSError("using the own certificate and key");
  }
  // The partial chain flag lets verification stop at a certificate in the store even when it is
  // not self-signed.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
  // The peer's own certificate is the one trusted root.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  const std::string& trusted = server ? tls.ClientCAsPem : tls.RootCAsPem;
  // With no trusted text the store stays empty, as no system roots are loaded; a side that
  // verifies its peer then refuses every certificate.
  if (!trusted.empty()) {
    if (auto err = AddCerts(store, trusted)) return *err;
  }
  if (server) {
    // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second flag makes
    // that fail the handshake.
    SSL_CTX_set_verify(
        ctx.get(),
        tls.RequireClientCert ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE,
        nullptr);
    SSL_CTX_set_num_tickets(ctx.get(), 0);  // no resumption: every connection is new
    SSL_CTX_set_alpn_select_cb(ctx.get(), SelectALPN, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Unlike most OpenSSL setters, this one returns 0 on success.
    if (SSL_CTX_set_alpn_protos(ctx.get(), kALPN, sizeof kALPN) != 0)
      return TLSError("offering h2");
  }
  return ctx;
}

}  // namespace

// What a reader and a writer share. Locks are taken in the order `handshakeMu`, `sslMu`,
// `writeMu`; a new path that takes them the other way round can deadlock.
struct TLSConn::Impl {
  Impl(std::shared_ptr<NetConn> innerConn, CtxPtr context, SslPtr session)
      : inner(std::move(innerConn)), ctx(std::move(context)), ssl(std::move(session)) {
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    // The session now frees both buffers, so nothing else may. An empty memory buffer answers
    // "retry" rather than end of file, which surfaces as SSL_ERROR_WANT_READ, the cue to call
    // Feed.
    SSL_set_bio(ssl.get(), in, out);
  }

  // Sends the records sealed so far, then gives `sslMu` up: the write lock is taken first, so
  // records leave in the order they were sealed.
  std::optional<errors::Error> Flush() OV_RELEASE(sslMu) OV_EXCLUDES(writeMu);
  // Reads what the inner connection has into the session's input buffer.
  std::optional<errors::Error> Feed() OV_EXCLUDES(sslMu);

  const std::shared_ptr<NetConn> inner;
  const CtxPtr ctx;
  sync::Mutex sslMu;  // every call into `ssl` and the two memory buffers
  sync::Mutex writeMu;
  const SslPtr ssl OV_PT_GUARDED_BY(sslMu);
  BIO* in OV_PT_GUARDED_BY(sslMu) = nullptr;   // ciphertext read from the inner connection
  BIO* out OV_PT_GUARDED_BY(sslMu) = nullptr;  // ciphertext to write to it; both owned by `ssl`
  sync::Mutex handshakeMu;
  bool handshaken OV_GUARDED_BY(handshakeMu) = false;
  // The handshake's failure, given to every later call.
  std::optional<errors::Error> failed OV_GUARDED_BY(handshakeMu);
};

TLSConn::TLSConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TLSConn::~TLSConn() = default;

errors::Result<std::shared_ptr<TLSConn>> TLSConn::Client(std::shared_ptr<NetConn> inner,
                                                         const TLSConfig& tls) {
  auto ctx = MakeContext(tls, false);
  if (!ctx.ok()) return ctx.error();
  SslPtr ssl(SSL_new(ctx.value().get()));
  if (!ssl) return TLSError("making the session");
  // The first call sends the name to the server; the second makes verification compare it with the
  // certificate. Without the second, a trusted certificate for another name would pass.
  if (SSL_set_tlsext_host_name(ssl.get(), tls.ServerName.c_str()) != 1 ||
      SSL_set1_host(ssl.get(), tls.ServerName.c_str()) != 1) {
    return TLSError("setting the server name");
  }
  SSL_set_connect_state(ssl.get());
  return std::shared_ptr<TLSConn>(
      new TLSConn(std::make_unique<Impl>(std::move(inner), ctx.value(), std::move(ssl))));
}

errors::Result<std::shared_ptr<TLSConn>> TLSConn::Server(std::shared_ptr<NetConn> inner,
                                                         const TLSConfig& tls) {
  auto ctx = MakeContext(tls, true);
  if (!ctx.ok()) return ctx.error();
  SslPtr ssl(SSL_new(ctx.value().get()));
  if (!ssl) return TLSError("making the session");
  // No peer name is set on this side: a client is judged by the trusted client certificates alone.
  SSL_set_accept_state(ssl.get());
  return std::shared_ptr<TLSConn>(
      new TLSConn(std::make_unique<Impl>(std::move(inner), ctx.value(), std::move(ssl))));
}

// Enter with `sslMu` held; it is released on both ways out, so callers must not unlock it again or
// touch the session afterwards.
std::optional<errors::Error> TLSConn::Impl::Flush() {
  std::string sealed;
  char buf[16384];
  while (true) {
    const int n = BIO_read(out, buf, sizeof buf);
    if (n <= 0) break;
    sealed.append(buf, static_cast<std::size_t>(n));
  }
  // With nothing to send, `writeMu` is left alone, so a reader need not queue behind a writer
  // whose network write is slow.
  if (sealed.empty()) {
    sslMu.Unlock();
    return std::nullopt;
  }
  // Were `sslMu` released first, another thread could seal later records and send them ahead of
  // these. TLS authenticates each record by its sequence number, so the peer would reject the
  // swapped ones.
  sync::MutexLock order(writeMu);
  sslMu.Unlock();
  return inner->Write(sealed);
}

std::optional<errors::Error> TLSConn::Impl::Feed() {
  char buf[65536];
  // This may block for long, so it runs before `sslMu` is taken; otherwise an idle reader would
  // stop every Write.
  auto n = inner->Read(buf, sizeof buf);
  if (!n.ok()) return n.error();
  // Zero bytes mean the inner connection has ended; turning that into an error lets callers tell
  // it apart with IsEOF.
  if (n.value() == 0) return errors::Error(std::string(kEOF));
  sync::MutexLock lock(sslMu);
  if (BIO_write(in, buf, static_cast<int>(n.value())) != static_cast<int>(n.value())) {
    return TLSError("buffering received records");
  }
  return std::nullopt;
}

std::optional<errors::Error> TLSConn::Handshake() {
  // Held for the whole handshake, network waits included: when Read and Write start together, one
  // does the work and the other waits, then finds `handshaken` or `failed` set.
  sync::MutexLock once(impl_->handshakeMu);
  if (impl_->handshaken) return std::nullopt;
  if (impl_->failed) return impl_->failed;
  while (true) {
    impl_->sslMu.Lock();
    // SSL_get_error also looks at this thread's error queue, so an old entry could make a plain
    // "want read" look like a failure.
    ERR_clear_error();
    const int r = SSL_do_handshake(impl_->ssl.get());
    const int code = SSL_get_error(impl_->ssl.get(), r);
    std::optional<errors::Error> err;
    if (r != 1 && code != SSL_ERROR_WANT_READ) {
      std::string why = Reason();
      // Adds why the certificate was refused, such as a name mismatch. It is read before Flush,
      // which gives up the lock that guards the session.
      const long verify = SSL_get_verify_result(impl_->ssl.get());
      if (verify != X509_V_OK) why += ": " + std::string(X509_verify_cert_error_string(verify));
      err = errors::Error("tls: handshake failed: " + why);
    }
    // The alert that tells the peer why goes out too.
    auto sent = impl_->Flush();
    if (!err && sent) err = errors::Error("tls: handshake failed: " + sent->Message(), *sent);
    // Success is reported only after Flush, because the peer may still need the last handshake
    // records to finish its own side.
    if (!err && r == 1) {
      impl_->handshaken = true;
      return std::nullopt;
    }
    if (!err) {
      if (auto got = impl_->Feed()) {
        err = errors::Error("tls: handshake failed: " +
                                (IsEOF(*got) ? std::string("connection closed") : got->Message()),
                            *got);
      }
    }
    if (err) {
      impl_->failed = err;
      return err;
    }
  }
}

errors::Result<std::size_t> TLSConn::Read(char* buf, std::size_t n) {
  if (auto err = Handshake()) return *err;
  // Checked after the handshake, so even a read of zero bytes runs it and reports its failure.
  if (n == 0) return std::size_t{0};
  // SSL_read takes an int; the cap of 2^30 fits one, and a larger request simply gets fewer bytes
  // back.
  const int want = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
  while (true) {
    impl_->sslMu.Lock();
    ERR_clear_error();
    const int r = SSL_read(impl_->ssl.get(), buf, want);
    const int code = SSL_get_error(impl_->ssl.get(), r);
    // Reading can also produce records to send, such as the reply to a key update, so the output
    // is flushed on every round.
    auto sent = impl_->Flush();
    if (r > 0) return static_cast<std::size_t>(r);
    if (code == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
    if (code != SSL_ERROR_WANT_READ) return TLSError("reading");
    if (sent) return *sent;
    if (auto err = impl_->Feed()) {
      if (IsEOF(*err)) return std::size_t{0};
      return *err;
    }
  }
}

std::optional<errors::Error> TLSConn::Write(std::string_view data) {
  if (auto err = Handshake()) return err;
  while (!data.empty()) {
    // A write of 3 MiB becomes 12 parts of 256 KiB, and the session lock is free between them for
    // a reader.
    const std::size_t part = std::min(data.size(), kWriteChunk);
    impl_->sslMu.Lock();
    ERR_clear_error();
    const int r = SSL_write(impl_->ssl.get(), data.data(), static_cast<int>(part));
    if (r <= 0) {
      // Flush normally releases the lock; this path returns before it, so it must unlock here.
      impl_->sslMu.Unlock();
      return TLSError("writing");
    }
    if (auto err = impl_->Flush()) return err;
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return std::nullopt;
}

// Takes none of the locks above, so it can reach the inner connection while another thread holds
// one and waits on the network.
void TLSConn::Close() { impl_->inner->Close(); }

void TLSConn::CloseNotify() {
  {
    // The inner scope gives `handshakeMu` up before `sslMu` is taken. An unfinished or failed
    // handshake has no session to end, so the call does nothing.
    sync::MutexLock once(impl_->handshakeMu);
    if (!impl_->handshaken) return;
  }
  impl_->sslMu.Lock();
  (void)SSL_shutdown(impl_->ssl.get());
  ERR_clear_error();
  (void)impl_->Flush();
}

}  // namespace ovpolicy::plugrine
