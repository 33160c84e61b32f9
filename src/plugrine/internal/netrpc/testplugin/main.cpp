// netrpc_testplugin: a plugin on the legacy protocol for the host's end-to-end tests. It listens
// on a unix socket, announces it with a handshake line, writes one line on each output stream,
// and serves "Dispenser.Dispense" (kind "echo": "Plugin.Echo" on a brokered stream),
// "Control.Ping" and "Control.Quit" until the host closes the connection.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugrine/cert.h"
#include "plugrine/internal/grpcmux/stream_conn.h"
#include "plugrine/internal/netrpc/rpc.h"
#include "plugrine/internal/netrpc/secure_conn.h"
#include "plugrine/internal/netrpc/serve.h"
#include "plugrine/mux_broker.h"
#include "skeinet/session.h"

namespace netrpc = ovpolicy::plugrine::internal::netrpc;
using netrpc::Value;
using ovpolicy::errors::Result;

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "netrpc_testplugin: %s: %s\n", what, std::strerror(errno));
  return 1;
}

void WriteLine(const std::shared_ptr<ovpolicy::skeinet::Stream>& s, const std::string& text) {
  s->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  s->Close();
}

// Removes `dir` and its socket once this process has ended, however it ends (its host may kill
// it before it accepted): a child, started while the process has no other thread, waits for the
// end of a pipe that only this process holds open, then removes them. Ends the process when
// the child cannot be started.
void RemoveAtEnd(const std::string& dir, const std::string& socket) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(Fail("pipe"));
  const pid_t pid = ::fork();
  if (pid < 0) std::exit(Fail("fork"));
  if (pid > 0) {
    // Its own group before the handshake line tells the host anything (both sides set it).
    (void)::setpgid(pid, pid);
    ::close(fds[0]);  // the write end stays open, unused, until this process ends
    return;
  }
  ::close(fds[1]);
  // A group of its own, so that a host killing the plugin's group leaves it to do its work; and
  // nothing of the host's pipes stays open here.
  (void)::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  char byte = 0;
  while (::read(fds[0], &byte, 1) != 0 && errno == EINTR) {}
  ::unlink(socket.c_str());
  ::rmdir(dir.c_str());
  ::_exit(0);
}

}  // namespace

int main() {
  // A host test that is killed takes the plugin with it (and so its folder, below): a plugin
  // left waiting for a connection would keep it for ever.
  const pid_t host = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != host) return Fail("prctl");
  // A short path below the temporary directory: a socket's path is bounded.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/netrpc-plugin-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return Fail("mkdtemp");
  const std::string dir = tmpl;
  const std::string path = dir + "/plugin.sock";
  RemoveAtEnd(dir, path);
  const int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) {
    errno = ENAMETOOLONG;
    return Fail("socket path");
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(lfd, 1) != 0) {
    return Fail("listen");
  }
  // With the host's certificate in PLUGIN_CLIENT_CERT, the connection runs mutual TLS: our
  // certificate goes in the handshake line, the host's is the one we accept.
  const char* hostCert = std::getenv("PLUGIN_CLIENT_CERT");
  std::optional<ovpolicy::plugrine::TLSConfig> tls;
  std::string certField;
  if (hostCert != nullptr && *hostCert != '\0') {
    auto own = ovpolicy::plugrine::GenerateCert();
    if (!own.ok()) return 1;
    tls = ovpolicy::plugrine::NewAutoTLSConfig(own.value());
    tls->ClientCAsPem = hostCert;
    // The PEM body without its padding is the certificate in unpadded base64.
    for (std::size_t at = 0; at < own.value().CertPem.size();) {
      std::size_t end = own.value().CertPem.find('\n', at);
      if (end == std::string::npos) end = own.value().CertPem.size();
      const std::string line = own.value().CertPem.substr(at, end - at);
      if (line.rfind("-----", 0) != 0) certField += line;
      at = end + 1;
    }
    while (!certField.empty() && certField.back() == '=') certField.pop_back();
  }
  std::printf("1|1|unix|%s|netrpc|%s\n", path.c_str(), certField.c_str());
  std::fflush(stdout);
  const int fd = ::accept(lfd, nullptr, nullptr);
  ::close(lfd);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
  if (fd < 0) return Fail("accept");

  std::unique_ptr<ovpolicy::skeinet::Conn> conn = std::make_unique<ovpolicy::skeinet::FdConn>(fd);
  if (tls && netrpc::SecureServerConn(conn, *tls)) return 1;
  auto session = ovpolicy::skeinet::Session::NewSession(ovpolicy::skeinet::DefaultConfig(),
                                                        std::move(conn), false);
  auto control = session->AcceptStream();
  auto out = session->AcceptStream();
  auto err = session->AcceptStream();
  if (!control.ok() || !out.ok() || !err.ok()) return 1;
  WriteLine(out.value(), "plugin stdout\n");
  WriteLine(err.value(), "plugin stderr\n");

  ovpolicy::plugrine::MuxBroker broker(session);
  std::thread run([&] { broker.Run(); });
  std::vector<std::thread> served;
  const std::map<std::string, netrpc::Method> echo = {
      {"Echo", [](const Value& v) -> Result<Value> { return v; }}};
  const netrpc::Services services = {
      {"Dispenser",
       {{"Dispense",
         [&](const Value& name) -> Result<Value> {
           const auto* kind = std::get_if<std::string>(&name.V);
           if (kind == nullptr || *kind != "echo") return ovpolicy::errors::Error("unknown plugin");
           const std::uint32_t id = broker.NextId();
           served.emplace_back([&broker, &echo, id] { netrpc::AcceptAndServe(broker, id, echo); });
           return Value{std::uint64_t{id}};
         }}}},
      {"Control",
       {{"Ping", [](const Value&) -> Result<Value> { return Value::EmptyRecord(); }},
        {"Quit", [](const Value&) -> Result<Value> { return Value::EmptyRecord(); }}}},
  };
  {
    ovpolicy::plugrine::internal::grpcmux::StreamConn conn(control.value());
    netrpc::ServeServices(conn, services);
  }
  session->Close();
  run.join();
  for (auto& t : served) t.join();
  return 0;
}
