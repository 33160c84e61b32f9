/*
 * Starts a provider executable through the plugin host, asks it for its schema and returns the
 * text, or the error, in a ProbeResult. Probe offers the plugin sets of ProviderPlugins, and the
 * negotiated version decides which ProviderClient type CallSchema takes out of the dispensed
 * std::any. The response is shortened before it is printed, and the plugin is killed before the
 * result is returned. RunningChildren stands apart and counts this process's live children from
 * /proc.
 */
#include "internal/providerprobe/probe.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "grpcstatus/status_text.h"
#include "internal/ovplugin5/provider_client.h"
#include "internal/ovplugin6/provider_client.h"
#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "plugrine/client_plugin.h"
#include "vyrlog/logger.h"

namespace ovpolicy::internal::providerprobe {

namespace {

// The provider kind of one protocol version: its client is that version's ProviderClient.
template <class ServiceClient>
class ProviderKind final : public plugrine::NetRPCUnsupportedPlugin {
 public:
  errors::Result<std::any> GRPCClient(const trace::Context&,
                                      const std::shared_ptr<plugrine::GRPCBroker>&,
                                      const std::shared_ptr<grpc::Channel>& conn) override {
    // The any holds a shared_ptr to the exact client type, which is the type CallSchema must name
    // in its cast.
    return std::any(std::make_shared<ServiceClient>(conn));
  }
  std::optional<errors::Error> GRPCServer(const std::shared_ptr<plugrine::GRPCBroker>&,
                                          grpc::ServerBuilder&) override {
    // Reports success without registering a service, as this kind is used only from the client
    // side.
    return std::nullopt;
  }
};

// Shortens every string field longer than 1024 bytes, at any depth, to "<N bytes>".
void Shorten(google::protobuf::Message* m) {
  const auto* r = m->GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields yields only fields that are set, so MutableMessage below never creates an empty
  // submessage and the recursion ends even for self-referencing types.
  r->ListFields(*m, &fields);
  for (const auto* f : fields) {
    if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING && !f->is_repeated()) {
      const std::string s = r->GetString(*m, f);
      // Exactly 1024 bytes stay as they are; 2048 bytes become "<2048 bytes>". Bytes fields share
      // this C++ type and are treated alike.
      if (s.size() > 1024) {
        std::string shown = "<";
        shown.append(std::to_string(s.size())).append(" bytes>");
        r->SetString(m, f, shown);
      }
    } else if (f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (f->is_repeated()) {
        for (int i = 0; i < r->FieldSize(*m, f); ++i) Shorten(r->MutableRepeatedMessage(m, f, i));
      } else {
        Shorten(r->MutableMessage(m, f));
      }
    }
  }
}

// Changes the message it is given, so the full strings are gone afterwards.
std::string Text(google::protobuf::Message& m) {
  Shorten(&m);
  std::string out;
  google::protobuf::TextFormat::PrintToString(m, &out);
  return out;
}

template <class ServiceClient, class Call>
void CallSchema(const std::any& dispensed, std::chrono::milliseconds timeout, Call call,
                ProbeResult* res) {
  // Throws std::bad_any_cast if ServiceClient does not fit the negotiated version.
  auto client = std::any_cast<std::shared_ptr<ServiceClient>>(dispensed);
  grpc::ClientContext context;
  // The timeout starts here and covers the schema call alone, not the start of the plugin.
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  auto result = call(*client, &context);
  if (!result.ok()) {
    res->Error = grpcstatus::Text(result.error());
  } else {
    res->Text = Text(result.value());
  }
}

}  // namespace

// Both versions use the name "provider", which Probe dispenses whichever version is negotiated.
std::map<int, plugrine::PluginSet> ProviderPlugins() {
  return {{5, {{"provider", std::make_shared<ProviderKind<ovplugin5::ProviderClient>>()}}},
          {6, {{"provider", std::make_shared<ProviderKind<ovplugin6::ProviderClient>>()}}}};
}

ProbeResult Probe(const std::string& path, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) {
  ProbeResult res;
  auto config = plugrine::ProviderPluginConfig(path, vyrlog::NullLogger());
  config->Cmd->Args = args;
  config->VersionedPlugins = ProviderPlugins();
  auto plugin = plugrine::NewClient(config);
  auto conn = plugin->GetClient();
  if (!conn.ok()) {
    res.Error = conn.error().Message();
  } else {
    res.Version = plugin->NegotiatedVersion();
    auto dispensed = conn.value()->Dispense("provider");
    if (!dispensed.ok()) {
      res.Error = dispensed.error().Message();
    } else if (res.Version == 5) {
      CallSchema<ovplugin5::ProviderClient>(
          dispensed.value(), timeout,
          [](ovplugin5::ProviderClient& c, grpc::ClientContext* ctx) {
            return c.GetSchema(ctx, {});
          },
          &res);
    } else {
      // Only 5 and 6 are offered, so this branch stands for version 6.
      CallSchema<ovplugin6::ProviderClient>(
          dispensed.value(), timeout,
          [](ovplugin6::ProviderClient& c, grpc::ClientContext* ctx) {
            return c.GetProviderSchema(ctx, {});
          },
          &res);
    }
  }
  // Reached after failures as well as success; ProcessKilled is read only once Kill has returned.
  plugin->Kill();
  res.ProcessKilled = plugin->ProcessKilled();
  return res;
}

int RunningChildren() {
  const std::string self = std::to_string(::getpid());
  int n = 0;
  std::error_code ec;
  // If /proc cannot be opened, ec takes the error and the loop does not run, giving 0.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Skips entries that are not processes and processes that have ended since the listing.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7" the rest is " S 7", so state is "S" and ppid is "7".
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // Zombies have already exited and merely wait to be reaped, so they do not count as running.
    if (ppid == self && state != "Z") ++n;
  }
  return n;
}

}  // namespace ovpolicy::internal::providerprobe
