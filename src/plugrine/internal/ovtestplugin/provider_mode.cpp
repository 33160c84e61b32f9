/*
 * Serves a prepared provider schema from a file. The arguments are read first, then the whole
 * file, and only then is the protocol version settled, because the text is parsed against either
 * the version 5 or the version 6 messages. Both provider objects are built from the one resulting
 * answer, and a callback registers the one that matches the version. Bad arguments, an unreadable
 * file or a text that doesn't parse end the run with exit code 2 before serving starts.
 */
#include "plugrine/internal/ovtestplugin/provider_mode.h"

#include <grpcpp/server_builder.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "internal/providerserver/schema_service.h"
#include "internal/providerserver/serve.h"
#include "internal/providerserver/version.h"
#include "plugrine/callers.h"

namespace ovpolicy::plugrine::testplugin {

namespace ps = ::ovpolicy::internal::providerserver;

namespace {

int Usage(const std::string& why) {
  std::cerr << "ovtestplugin --provider: " << why << "\n"
            << "usage: ovtestplugin --provider [--version N] [--pad BYTES] FILE\n";
  return 2;
}

// Adds `bytes` bytes of description to the response's provider_meta block.
template <class Response>
void Pad(google::protobuf::Message* message, long bytes) {
  // The downcast is unchecked, so the caller must pick the Response type of the version that the
  // message was parsed for. The mutable calls create the nested blocks when they are absent, and a
  // description already in the file is replaced.
  static_cast<Response*>(message)->mutable_provider_meta()->mutable_block()->set_description(
      std::string(static_cast<size_t>(bytes), 'x'));
}

}  // namespace

int RunProvider(int argc, char** argv) {
  std::optional<int> forced;
  long pad = 0;
  std::string file;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last, without a value, fails this test and is reported below as an
    // unexpected argument, so the increment of i stays inside argv.
    if ((arg == "--version" || arg == "--pad") && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 0) return Usage("not a number: " + std::string(argv[i]));
      if (arg == "--version")
        forced = static_cast<int>(n);
      else
        pad = n;
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return Usage("unexpected argument " + std::string(arg));
    }
  }
  if (file.empty()) return Usage("no response file");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The check is on the file stream and not on the string stream: inserting an empty file sets the
  // fail bit of the latter, though the file was readable.
  if (!in) return Usage("cannot read " + file);

  const char* offered = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  const std::optional<int> version = ps::ChooseVersion(offered ? offered : "", forced);
  ps::SchemaAnswer answer;
  // With another version, or none, the file's text is not parsed and the answer stays
  // default-constructed.
  if (version == 5 || version == 6) {
    auto parsed = ps::ParseSchemaAnswer(*version, text.str());
    if (!parsed.ok()) return Usage(parsed.error().Message());
    answer = parsed.value();
    if (pad > 0 && answer.Response != nullptr) {
      if (*version == 5)
        Pad<::ovplugin5::GetProviderSchema_Response>(answer.Response.get(), pad);
      else
        Pad<::ovplugin6::GetProviderSchema_Response>(answer.Response.get(), pad);
    }
  }
  ps::SchemaProvider5 provider5(answer);
  ps::SchemaProvider6 provider6(answer);
  ps::ServeOptions options;
  options.CookieKey = std::string(kProviderCookieKey);
  options.CookieValue = std::string(kProviderCookieValue);
  options.ForcedVersion = version;
  // The callbacks hold references to the two local providers, so they must not be called after
  // this function returns.
  options.RegisterServices = [&](grpc::ServerBuilder& builder, int v) {
    if (v == 5) builder.RegisterService(&provider5);
    if (v == 6) builder.RegisterService(&provider6);
  };
  options.BeforeStop = [&] {
    provider5.EndSilentCalls();
    provider6.EndSilentCalls();
  };
  return ps::Serve(options);
}

}  // namespace ovpolicy::plugrine::testplugin
