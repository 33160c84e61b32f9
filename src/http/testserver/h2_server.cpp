/*
 * Terminates TLS and drives one nghttp2 session per accepted connection. An acceptor thread hands
 * each socket to its own serving thread, where library callbacks collect requests into per-stream
 * records and queue the finished ones. The serving loop then calls the handler, submits its
 * answer, and sends the resulting frames on its next turn. The mutex guards the stop flag, the
 * open sockets and the thread list, which the destructor uses to unblock and join everything.
 * Start must run before a URL is useful, since the port is not known until then.
 */
#include "http/testserver/h2_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "errors/fatal.h"
#include "http/testserver/fixture_ca.h"
#include "sync/mutex.h"

namespace ovpolicy::http::testserver {

namespace {

[[noreturn]] void Fail(const char* what) {
  errors::Fatal(std::string("HTTP/2 test server: ") + what + " failed");
}

int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
             unsigned int inlen, void*) {
  // ALPN lists are length-prefixed: one byte holding 2, then the two characters of the name.
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kH2, sizeof(kH2), in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;  // this server speaks nothing else
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// One stream: the request as it arrives, then the answer being sent.
struct Stream {
  H2Request request;
  H2Answer answer;
  std::size_t sent = 0;
};

// The state of one connection, handed to the library's callbacks.
struct Connection {
  // A map keeps each Stream at a fixed address while others come and go, which matters because the
  // body callback holds a pointer to one.
  std::map<std::int32_t, Stream> streams;
  std::vector<std::int32_t> complete;  // streams whose request has ended, to be answered
};

int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    // Indexing creates the empty record. Trailers arrive under another category and so do not
    // start a new request.
    static_cast<Connection*>(user)->streams[frame->hd.stream_id];
  }
  return 0;
}

int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto& streams = static_cast<Connection*>(user)->streams;
  auto it = streams.find(frame->hd.stream_id);
  if (it == streams.end()) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":path") {
    it->second.request.Target = std::move(v);
  } else if (n == ":authority") {
    it->second.request.Headers.emplace_back("host", std::move(v));
  } else if (!n.starts_with(":")) {
    // The remaining pseudo-headers, such as :method and :scheme, match none of the branches and
    // are dropped.
    it->second.request.Headers.emplace_back(std::move(n), std::move(v));
  }
  return 0;
}

int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<Connection*>(user);
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0 &&
      c->streams.count(frame->hd.stream_id) != 0) {
    // A request without a body ends on its HEADERS frame, one with a body on its last DATA frame.
    // The id is only queued here; the handler runs later in Serve, outside the library's callback.
    c->complete.push_back(frame->hd.stream_id);
  }
  return 0;
}

int OnClose(nghttp2_session*, std::int32_t id, uint32_t, void* user) {
  static_cast<Connection*>(user)->streams.erase(id);
  return 0;
}

ssize_t ReadBody(nghttp2_session*, std::int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                 nghttp2_data_source* source, void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  const std::string& body = s->answer.Body;
  // With a 10-byte body and Truncate 4, the first call sends 4 bytes without the end flag and the
  // next finds nothing left and fails, which resets the stream. With Truncate 10 or more nothing
  // is cut and the body ends normally. An empty body sets the end flag on the first call.
  const bool cut =
      s->answer.Truncate >= 0 && static_cast<std::size_t>(s->answer.Truncate) < body.size();
  const std::size_t end = cut ? static_cast<std::size_t>(s->answer.Truncate) : body.size();
  const std::size_t n = std::min(length, end - s->sent);
  if (n == 0 && cut) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets the stream mid-body
  std::memcpy(buf, body.data() + s->sent, n);
  s->sent += n;
  if (s->sent == end && !cut) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

nghttp2_nv Nv(const std::string& name, const std::string& value) {
  // The entry borrows both strings, so they must live until the response is submitted; without the
  // no-copy flags the library then makes its own copies. The casts are there because the fields
  // are not const, and the library does not write through them.
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

bool WriteAll(SSL* ssl, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    // SSL_write takes an int length, so each call is capped at 1 MiB.
    const int w = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

H2Server::H2Server(Handler handler) : handler_(std::move(handler)) {
  const FixtureCa& ca = FixtureCa::Get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(ctx, ca.CertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    Fail("loading the fixture certificate");
  }
  SSL_CTX_set_alpn_select_cb(ctx, SelectH2, nullptr);
  ssl_ = ctx;
}

H2Server::~H2Server() {
  {
    // The flag and the shutdowns share one lock, so a connection is either listed here and shut
    // down, or seen by the acceptor after the flag is set and closed there. Shutdown wakes a
    // thread blocked in a read but leaves the descriptor for Serve to close. The lock must be
    // released before the joins, because Serve takes it to finish.
    sync::MutexLock lock(mu_);
    stopping_ = true;
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // Not joinable when Start never ran; the wake pipe does not exist then either.
  if (acceptor_.joinable()) {
    const char byte = 0;
    if (::write(wake_[1], &byte, 1) != 1) Fail("waking the acceptor");
    acceptor_.join();
  }
  for (std::thread& t : threads_) t.join();  // the acceptor has ended: no thread is added now
  for (int fd : {listenFd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
}

void H2Server::Start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    Fail("listening on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // The wake pipe is checked first, so a stop wins over a connection that is waiting to be
      // accepted.
      if (fds[0].revents != 0) return;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      sync::MutexLock lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

std::string H2Server::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void H2Server::WaitForStop(std::chrono::milliseconds limit) {
  sync::MutexLock lock(mu_);
  // The deadline is fixed once, so a wake-up that is not a stop does not extend the wait.
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!stopping_ && lock.WaitUntil(cv_, giveUp)) {}
}

void H2Server::Serve(int fd) {
  // A write to a connection the client has closed fails with EPIPE instead of ending the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
  Connection conn;
  nghttp2_session* session = nullptr;
  // A failed handshake leaves the session null, which skips the loop and goes straight to the
  // clean-up.
  if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, OnBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(cbs, OnHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, OnFrame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, OnClose);
    nghttp2_session_server_new(&session, cbs, &conn);
    // The session has copied the callback table, so the table can go.
    nghttp2_session_callbacks_del(cbs);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    // This only queues the SETTINGS frame, which HTTP/2 requires as the server's first; the first
    // turn of the loop sends it.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
  }
  while (session != nullptr) {
    const uint8_t* out = nullptr;
    ssize_t n = 0;
    bool ok = true;
    // Everything pending is flushed before the blocking read below. Otherwise the client could be
    // waiting for an answer while this thread waits for the client.
    while (ok && (n = nghttp2_session_mem_send(session, &out)) > 0)
      ok = WriteAll(ssl, out, static_cast<std::size_t>(n));
    if (!ok || n < 0) break;
    // The session wants neither direction once it is finished, for example after a GOAWAY with no
    // streams left.
    if (nghttp2_session_want_read(session) == 0 && nghttp2_session_want_write(session) == 0) break;
    uint8_t buf[16384];
    const int got = SSL_read(ssl, buf, sizeof(buf));
    if (got <= 0 || nghttp2_session_mem_recv(session, buf, static_cast<std::size_t>(got)) < 0)
      break;
    std::vector<std::int32_t> complete;
    // Taking the whole list leaves an empty one for the requests that complete during the next
    // read.
    complete.swap(conn.complete);
    for (std::int32_t id : complete) {
      auto it = conn.streams.find(id);
      // The client may have reset the stream in the same batch of bytes that completed it, in
      // which case OnClose has already erased the record.
      if (it == conn.streams.end()) continue;
      Stream& s = it->second;
      s.answer = handler_(s.request);
      const std::string status = std::to_string(s.answer.Status),
                        length = std::to_string(s.answer.Body.size());
      // These are named variables because Nv keeps pointers into them, which a temporary would
      // leave dangling.
      const std::string kStatus = ":status", kLocation = "location", kType = "content-type",
                        kJson = "application/json", kLength = "content-length";
      std::vector<nghttp2_nv> nva = {Nv(kStatus, status), Nv(kType, kJson)};
      if (!s.answer.Location.empty()) nva.push_back(Nv(kLocation, s.answer.Location));
      // The full size is announced even for a truncated answer: 10 for a 10-byte body cut at 4, so
      // the client can tell that bytes are missing.
      if (!s.answer.NoLength) nva.push_back(Nv(kLength, length));
      nghttp2_data_provider body{};
      // The library reads the body through this pointer on later turns; it stays valid until
      // OnClose erases the stream.
      body.source.ptr = &s;
      body.read_callback = ReadBody;
      nghttp2_submit_response(session, id, nva.data(), nva.size(), &body);
    }
  }
  if (session != nullptr) nghttp2_session_del(session);
  if (ssl != nullptr) SSL_free(ssl);
  sync::MutexLock lock(mu_);
  // The socket leaves the list and is closed under one lock. Otherwise the destructor could shut
  // down a descriptor number that had since been reused for something else.
  std::erase(connections_, fd);
  ::close(fd);
}

}  // namespace ovpolicy::http::testserver
