// Mode providers: the CLI configuration, credentials and the registry client against scripted
// HTTPS and HTTP servers, in a fresh directory with its own home, cache and PATH.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/mode_workspace.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "casetest/script.h"
#include "http/client.h"
#include "http/testserver/fixture_ca.h"
#include "http/testserver/scripted.h"
#include "internal/archive/archive.h"
#include "internal/cliconfig/cli_config_file.h"
#include "internal/limits/limits.h"
#include "internal/mirror/mirror.h"
#include "internal/providerschema/acquirer.h"
#include "internal/providerschema/fetch_schema.h"
#include "internal/registry/registry.h"
#include "internal/registry/select.h"
#include "internal/schemacache/schema_cache.h"
#include "jsondoc/document.h"
#include "ovaddr/provider.h"
#include "platform/platform.h"

// POSIX leaves the declaration of this variable to the program; CaseEnvironment copies the
// environment from it.
extern char** environ;

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;
namespace ps = internal::providerschema;
namespace cliconfig = internal::cliconfig;
namespace mirror = internal::mirror;
namespace registry = internal::registry;
namespace schemacache = internal::schemacache;

// The process environment of one case; the runner's own comes back afterwards.
class CaseEnvironment {
 public:
  CaseEnvironment() {
    // The whole environment is copied before anything is removed, since unsetenv changes the array
    // that this loop walks.
    for (char** e = environ; *e != nullptr; ++e) saved_.emplace_back(*e);
    for (const std::string& entry : saved_) {
      const std::string name = entry.substr(0, entry.find('='));
      std::string upper = name;
      // Upper-casing lets "https_proxy" match as well as "HTTPS_PROXY". The character is taken as
      // unsigned because toupper is undefined for other negative values.
      std::transform(upper.begin(), upper.end(), upper.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      // Settings that could steer the configuration, the proxies or the certificates of a case are
      // dropped, so that the runner's own do not leak in. The OV_ and OVPOLICY_ prefixes are
      // matched in their exact case.
      if (name.rfind("OV_", 0) == 0 || name.rfind("OVPOLICY_", 0) == 0 ||
          upper.ends_with("_PROXY") || upper == "SSL_CERT_DIR") {
        unsetenv(name.c_str());
      }
    }
  }
  ~CaseEnvironment() {
    // Clearing first also removes variables that only the case had set and that saved_ knows
    // nothing about.
    clearenv();
    for (const std::string& entry : saved_) {
      // Split at the first "=", so a value may hold more of them: "A=b=c" restores A as "b=c".
      const std::size_t eq = entry.find('=');
      if (eq != std::string::npos)
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  // A second copy would clear and restore the process environment once more at its own end, so
  // there is none.
  CaseEnvironment(const CaseEnvironment&) = delete;
  CaseEnvironment& operator=(const CaseEnvironment&) = delete;

 private:
  // The NAME=VALUE entries as found at construction, including those the constructor then unset.
  std::vector<std::string> saved_;
};

// Two items give both quoted with ", " between them; an empty list gives "[]".
std::string QuotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + QuoteBytes(items[i]);
  return out + "]";
}

// Parts that are absent give no line, so an empty configuration prints nothing at all.
std::vector<std::string> ConfigLines(const cliconfig::CLIConfig& c) {
  std::vector<std::string> out;
  for (const auto& [h, t] : c.Credentials)
    out.push_back("credentials " + QuoteBytes(h) + " = " + QuoteBytes(t));
  if (c.CredentialsHelper) {
    out.push_back("helper " + QuoteBytes(c.CredentialsHelper->Name) + " args " +
                  QuotedList(c.CredentialsHelper->Args));
  }
  for (const auto& [h, services] : c.Hosts) {
    for (const auto& [s, u] : services)
      out.push_back("host " + QuoteBytes(h) + " " + QuoteBytes(s) + " = " + QuoteBytes(u));
  }
  for (const auto& [k, d] : c.DevOverrides)
    out.push_back("dev_override " + QuoteBytes(k) + " = " + QuoteBytes(d));
  // Mirrors keep their configured order and show their index, the same number the "method" call
  // prints for the mirror it picks.
  for (std::size_t i = 0; i < c.Mirrors.size(); ++i) {
    const cliconfig::Mirror& m = c.Mirrors[i];
    out.push_back("mirror " + std::to_string(i) + (m.Network ? " network " : " filesystem ") +
                  QuoteBytes(m.Location) + " include " + QuotedList(m.Include) + " exclude " +
                  QuotedList(m.Exclude));
  }
  if (!c.DirectExclude.empty()) out.push_back("direct_exclude " + QuotedList(c.DirectExclude));
  for (const auto& [h, t] : c.LoginCredentials)
    out.push_back("login " + QuoteBytes(h) + " = " + QuoteBytes(t));
  return out;
}

// What the calls share: the configuration, the registry client, the case's directory and the
// limits of provider starts.
using CallWords = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Both config and registry must be set before Call is used: it dereferences them on entry, even
// for calls such as "rm" that need neither.
struct CallEnv {
  // Shared, because the "schemas" call hands it on to an acquirer.
  std::shared_ptr<cliconfig::CLIConfig> config;
  // Borrowed: RunProviders owns the registry and keeps it until the script has run.
  const registry::Registry* registry = nullptr;
  // The case's canonical directory; "/plugins" and "/schemas" below it are what CacheTree lists.
  std::string root;
  ps::FetchLimits limits;
};

// Runs one call (its words, its own first) from the table of calls: its lines, or "error: TEXT".
Lines Call(const CallWords& words,
           const errors::Result<std::shared_ptr<cliconfig::CLIConfig>>& loaded,
           const CallEnv& env) {
  const cliconfig::CLIConfig& cfg = *env.config;
  const registry::Registry& reg = *env.registry;
  const std::string& root = env.root;
  const trace::Context ctx;
  auto error = [](const errors::Error& e) {
    return std::vector<std::string>{"error: " + e.Message()};
  };
  auto usage = [&](const char* form) {
    return std::vector<std::string>{std::string("usage: ") + form};
  };
  // The table is built anew on each Call. Its functions capture locals by reference, so they must
  // not outlive it. Each receives the call's own name as w[0], hence a size of 2 means one
  // argument, and a wrong count yields a usage line.
  const std::pair<const char*, std::function<Lines(const CallWords& w)>> calls[] = {
      {"config",
       [&](const CallWords&) -> Lines {
         // Only this call reports a failed load. The others work with cfg, which RunProviders then
         // makes an empty configuration.
         if (!loaded.ok()) return error(loaded.error());
         return ConfigLines(cfg);
       }},
      {"token",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("token HOST");
         return {QuoteBytes(cfg.TokenForHost(w[1]))};
       }},
      {"method",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("method SOURCE");
         auto addr = ovaddr::ParseProviderSource(w[1]);
         if (!addr.ok()) return {"error: " + addr.error().Error()};
         const ovaddr::Provider& p = addr.value();
         // MethodFor takes a concrete namespace, so the parser's marker for an unknown one is
         // replaced by "merrowin" first.
         const std::string ns =
             p.Namespace == ovaddr::kUnknownProviderNamespace ? "merrowin" : p.Namespace;
         auto m = cfg.MethodFor(w[1], p.Hostname.String(), ns, p.Type);
         if (!m.ok()) return error(m.error());
         // The order sets precedence in the output: a development directory hides a mirror, and a
         // mirror hides "direct".
         if (!m.value().DevDir.empty()) return {"dev " + QuoteBytes(m.value().DevDir)};
         // Mirror points into cfg.Mirrors, so subtracting the start of the vector gives the index:
         // the second mirror prints "mirror 1". This holds only while the vector is not changed.
         if (m.value().Mirror != nullptr)
           return {"mirror " + std::to_string(m.value().Mirror - cfg.Mirrors.data())};
         return {m.value().Direct ? "direct" : "none"};
       }},
      {"discover",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("discover HOST");
         auto base = reg.Discover(ctx, w[1]);
         if (!base.ok()) return error(base.error());
         return {base.value()};
       }},
      {"versions",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 4) return usage("versions HOST NS TYPE");
         auto v = reg.ListVersions(ctx, w[1], w[2], w[3]);
         if (!v.ok()) return error(v.error());
         std::vector<std::string> out;
         for (const registry::ProviderVersion& pv : v.value()) {
           // An empty version is written as two quotes so that it stays visible; the platforms
           // follow as OS_ARCH words.
           std::string line = pv.Version.empty() ? "\"\"" : pv.Version;
           for (const registry::Platform& p : pv.Platforms) line += " " + p.OS + "_" + p.Arch;
           out.push_back(line);
         }
         return out;
       }},
      {"package",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 5) return usage("package HOST NS TYPE VERSION");
         // Asks for the platform this program was built for, so a scripted server must offer that
         // one.
         auto m = reg.FindPackage(ctx, w[1], w[2], w[3], w[4], platform::kOS, platform::kArch);
         if (!m.ok()) return error(m.error());
         const registry::PackageMeta& p = m.value();
         std::vector<std::string> out;
         // A fixed order of fields, held as pointers into the package m keeps alive. Empty ones
         // are left out below, so a missing line means the field was empty.
         const std::pair<const char*, const std::string*> fields[] = {
             {"download_url", &p.DownloadURL},
             {"shasum", &p.Shasum},
             {"filename", &p.Filename},
             {"shasums_url", &p.ShasumsURL},
             {"shasums_signature_url", &p.ShasumsSignatureURL}};
         for (const auto& [k, v] : fields) {
           if (!v->empty()) out.push_back(std::string(k) + "=" + EscapeBytes(*v));
         }
         for (const registry::GPGPublicKey& k : p.SigningKeys.GPGPublicKeys) {
           if (!k.ASCIIArmor.empty()) out.push_back("ascii_armor=" + EscapeBytes(k.ASCIIArmor));
         }
         return out;
       }},
      {"get",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("get URL");
         auto body = reg.Get(ctx, w[1]);
         if (!body.ok()) return error(body.error());
         // Only the size is printed, which keeps large or binary bodies out of the results.
         return {std::to_string(body.value().size()) + " bytes"};
       }},
      {"install",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 5) return usage("install HOST NS TYPE VERSION");
         auto exe = reg.Install(ctx, w[1], w[2], w[3], w[4], root + "/plugins");
         if (!exe.ok()) return error(exe.error());
         return {"ok " + exe.value()};
       }},
      {"mirror-versions",
       [&](const CallWords& w) -> Lines {
         // One function serves two calls, told apart by the first word: "mirror-install" takes a
         // version as well, so three words against two.
         const std::string& op = w[0];
         if (w.size() != (op == "mirror-install" ? 3u : 2u))
           return usage("mirror-versions SOURCE | mirror-install SOURCE VERSION");
         auto parts = registry::ParseSource(w[1]);
         if (!parts.ok()) return error(parts.error());
         const registry::SourceParts& p = parts.value();
         auto m = cfg.MethodFor(w[1], p.Host, p.Ns, p.Type);
         if (!m.ok()) return error(m.error());
         // Having no mirror is an answer and not a failure, so the line carries no "error: "
         // prefix.
         if (m.value().Mirror == nullptr) return {"no mirror for " + w[1]};
         if (op == "mirror-install") {
           auto exe = mirror::InstallFromMirror(ctx, reg, *m.value().Mirror, p.Host, p.Ns, p.Type,
                                                w[2], root + "/plugins");
           if (!exe.ok()) return error(exe.error());
           return {"ok " + exe.value()};
         }
         auto v = mirror::MirrorVersions(ctx, reg, *m.value().Mirror, p.Host, p.Ns, p.Type);
         if (!v.ok()) return error(v.error());
         std::vector<std::string> out;
         for (const registry::ProviderVersion& pv : v.value()) out.push_back(pv.Version);
         // Sorted as plain bytes for a stable listing, not by version: "1.10.0" comes before
         // "1.9.0".
         std::sort(out.begin(), out.end());
         return out;
       }},
      {"fetch",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("fetch PATH");
         auto schema = ps::FetchSchema(ctx, w[1], env.limits);
         if (!schema.ok()) return error(schema.error());
         // The schema is printed in its cache record form, as in "read-cache", so the two results
         // can be compared directly.
         auto record = schemacache::EncodeCachedRecord(schema.value());
         if (!record.ok()) return error(record.error());
         return {"schema " + record.value()};
       }},
      {"schemas",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 3) return usage("schemas SOURCE CONSTRAINT");
         // Copied so that the function given to the acquirer owns its limits and does not refer
         // back to env.
         const ps::FetchLimits limits = env.limits;
         ps::Acquirer acq =
             ps::NewAcquirer(root + "/plugins", env.config,
                             [limits](const trace::Context& c, const std::string& exe) {
                               return ps::FetchSchema(c, exe, limits);
                             });
         // Set before the request so that cached schemas land in the case's directory, where
         // CacheTree finds them.
         acq.SchemaCacheDir = root + "/schemas";
         auto got = acq.SchemasForRange(ctx, w[1], w[2]);
         if (!got.ok()) return error(got.error());
         std::vector<std::string> out;
         for (const ps::VersionedSchema& v : got.value()) {
           auto record = schemacache::EncodeCachedRecord(v.Schema);
           // A schema that cannot be encoded shows its message in place of the record, and the
           // remaining versions are still listed.
           out.push_back("schema " + QuoteBytes(v.Version) + " " +
                         (record.ok() ? record.value() : record.error().Message()));
         }
         return out;
       }},
      {"pin",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("pin CONSTRAINT");
         auto pin = registry::ExactVersionConstraint(w[1]);
         if (!pin.ok()) return error(pin.error());
         return {pin.value().Pinned ? "pinned " + QuoteBytes(pin.value().Version) : "not pinned"};
       }},
      {"select",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 3) return usage("select CONSTRAINT FILE");
         // Reads a version listing from a local file, bounded in size, so constraints can be tried
         // without any server.
         auto text = internal::limits::ReadBounded(w[2], internal::limits::kMaxBodyBytes);
         if (!text.ok()) return error(text.error());
         auto doc = jsondoc::Parse(text.value());
         if (!doc.ok()) return error(doc.error());
         std::vector<registry::ProviderVersion> listing;
         if (auto err = registry::ReadVersionListing(doc.value(), listing)) return error(*err);
         auto picked = registry::SelectVersions(listing, w[1]);
         if (!picked.ok()) return error(picked.error());
         std::string line = "selected";
         for (const std::string& v : picked.value()) line += " " + QuoteBytes(v);
         return {line};
       }},
      {"read-cache",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("read-cache PATH");
         auto schema = schemacache::ReadCachedProviderSchema(w[1]);
         if (!schema.ok()) return error(schema.error());
         auto record = schemacache::EncodeCachedRecord(schema.value());
         if (!record.ok()) return error(record.error());
         return {"schema " + record.value()};
       }},
      {"rm",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("rm PATH");
         std::error_code ec;
         // This overload reports through ec and does not throw. A path that does not exist is no
         // error and gives no line.
         fs::remove_all(w[1], ec);
         if (ec) return {"error: " + ec.message()};
         return {};
       }},
      {"append",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 3) return usage("append PATH TEXT");
         std::ofstream out(w[1], std::ios::binary | std::ios::app);
         out << w[2];
         // Closed before the check, since buffered text may fail to be written only at this point.
         // The file is created if it is absent, its directory is not.
         out.close();
         if (!out) return {"error: cannot append to " + w[1]};
         return {};
       }},
      {"cat",
       [&](const CallWords& w) -> Lines {
         if (w.size() != 2) return usage("cat PATH");
         auto content = internal::limits::ReadBounded(w[1], internal::limits::kMaxBodyBytes);
         if (!content.ok()) return error(content.error());
         return SplitLines(content.value());
       }},
  };
  // Needs at least one word.
  const std::string& op = words[0];
  for (const auto& [name, fn] : calls) {
    // "mirror-install" has no row of its own and is sent to the "mirror-versions" row. The name is
    // a plain character pointer, so it is wrapped to compare text and not addresses.
    if (op == name || (op == "mirror-install" && std::string_view(name) == "mirror-versions"))
      return fn(words);
  }
  // An unknown call is a result line like any other, so the script goes on.
  return {"unknown call \"" + op + "\""};
}

// Every path below the plugin and schema caches of the case, relative to `root`, in byte
// order, in the notation of `TreeLines` (the two top directories without a mode).
std::vector<std::string> CacheTree(const std::string& root) {
  std::vector<std::string> out;
  for (const std::string top : {"plugins", "schemas"}) {
    std::error_code ec;
    // A cache directory that no call has created is passed over without an error, so an unused
    // cache adds no line.
    if (!fs::is_directory(fs::path(root) / top, ec)) continue;
    out.push_back(top + "/");
    for (const std::string& rel : TreeLines(root + "/" + top)) out.push_back(top + "/" + rel);
  }
  // Sorted once over both directories, so the result does not depend on the order TreeLines
  // returns.
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the random part of temporary archive names ("/mirror-*.zip", "/provider-*.zip") as
// "*", so that messages naming them compare.
std::string MaskTempArchives(std::string line) {
  for (const std::string prefix : {"/mirror-", "/provider-"}) {
    for (std::size_t at = 0; (at = line.find(prefix, at)) != std::string::npos;) {
      const std::size_t start = at + prefix.size();
      // "/x/mirror-a1B2.zip" has start at "a" and end at the dot, and becomes "/x/mirror-*.zip".
      std::size_t end = start;
      while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
      // Needs at least one letter or digit followed directly by ".zip"; a name such as
      // "/mirror-list.json" stays as it is.
      if (end > start && line.compare(end, 4, ".zip") == 0) line.replace(start, end - start, "*");
      // Going on behind the prefix masks further names in the same line and moves the search
      // forward each round, so the loop ends.
      at = start;
    }
  }
  return line;
}

ModeResult RunProviders(const CaseFile& file) {
  ModeResult res;
  // Optional so that zero differs from absent: "max-entries=0" sets a limit of zero, while leaving
  // it out keeps the registry's default.
  std::optional<long> helperMs, stallMs, startMs, maxArchive, maxExpanded, maxEntries;
  // As a timeout this is just under 2 hours 47 minutes. The lower bound of 0 is what lets the
  // limits be cast to unsigned further down.
  constexpr std::uint64_t kMax = 9'999'999;
  if (auto err = ParseArgs(
          file,
          {Number("helper-timeout=", helperMs, 0, kMax), Number("stall-timeout=", stallMs, 0, kMax),
           Number("start-timeout=", startMs, 0, kMax), Number("max-archive=", maxArchive, 0, kMax),
           Number("max-expanded=", maxExpanded, 0, kMax),
           Number("max-entries=", maxEntries, 0, kMax)})) {
    return ModeError(*err);
  }
  http::GlobalInit();
  TempDir dir;
  if (dir.Path().empty()) return ModeError("cannot make a temporary directory");
  // Symbolic links are resolved so that paths printed by the calls match the root the placeholders
  // stand for.
  const std::string root = fs::canonical(dir.Path()).string();
  for (const char* sub : {"home", "cache", "bin"}) fs::create_directories(root + "/" + sub);

  Servers servers;
  servers.Start();
  // Output texts get the placeholders back, longest forms first.
  const std::vector<Placeholder> placeholders = WorkspacePlaceholders(root, servers);
  // Keeps an absent section apart from an empty one: an empty "config" writes an empty file, an
  // absent one writes none, though OV_CLI_CONFIG_FILE names the path either way.
  auto section = [&](const char* name) -> std::optional<std::string> {
    const Section* s = file.Find(name);
    if (s == nullptr) return std::nullopt;
    return ExpandWorkspace(s->Content, placeholders);
  };

  if (auto files = section("files")) {
    if (auto err = MakeFiles(root, *files)) return ModeError("files: " + *err);
  }
  if (auto script = section("server")) {
    if (auto err = ScriptServers(SplitLines(*script), root, servers))
      return ModeError("server: " + *err);
  }
  if (auto config = section("config"))
    std::ofstream(root + "/orvane.rc", std::ios::binary) << *config;
  if (auto creds = section("credentials")) {
    fs::create_directories(root + "/home/.orvane.d");
    std::ofstream(root + "/home/.orvane.d/credentials.ovrc.json", std::ios::binary) << *creds;
  }

  // Made before the variables below are set, as its constructor would remove OV_CLI_CONFIG_FILE
  // again. Every return from here on restores the runner's environment, and being declared after
  // dir and servers it does so before they are destroyed.
  CaseEnvironment env;
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  // The case's own bin comes first, so a program placed there by the "files" section hides a
  // system one of the same name.
  setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
  // Makes the certificates of the scripted HTTPS servers verifiable; SSL_CERT_DIR was unset by
  // CaseEnvironment.
  setenv("SSL_CERT_FILE", http::testserver::FixtureCa::Get().CaFile.c_str(), 1);
  setenv("OV_CLI_CONFIG_FILE", (root + "/orvane.rc").c_str(), 1);
  // Applied after the defaults above, so a case can replace them, HOME and PATH included.
  for (const std::string& line : SplitLines(section("env").value_or(""))) {
    const std::size_t eq = line.find('=');
    // "A=" is accepted and sets an empty value; "A", "=x" and a blank line end the case.
    if (line.empty() || eq == 0 || eq == std::string::npos) {
      return ModeError("env: \"" + line + "\" is no NAME=VALUE line");
    }
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }

  // Loaded only now, with the files written and the environment complete. A failure does not end
  // the case: the calls run with an empty configuration and "config" prints the error.
  const auto loaded = cliconfig::LoadCLIConfig();
  const std::shared_ptr<cliconfig::CLIConfig> cfg =
      loaded.ok() ? loaded.value() : std::make_shared<cliconfig::CLIConfig>();
  if (helperMs) cfg->HelperLimits.Timeout = std::chrono::milliseconds(*helperMs);
  http::ClientOptions options = registry::RegistryClientOptions();
  // Must be set before the next line, which builds the client from these options.
  if (stallMs) options.StallTimeout = std::chrono::milliseconds(*stallMs);
  registry::Registry reg(std::make_shared<const http::Client>(options));
  if (maxArchive) reg.Bounds.MaxArchiveBytes = static_cast<std::uint64_t>(*maxArchive);
  if (maxExpanded) reg.Bounds.MaxExpandedBytes = static_cast<std::uint64_t>(*maxExpanded);
  if (maxEntries) reg.Bounds.MaxEntries = static_cast<std::uint64_t>(*maxEntries);
  // Both functions hold their own reference to the configuration, so the registry can look up
  // tokens and addresses for as long as it exists.
  reg.TokenFunc = [cfg](std::string_view h) { return cfg->TokenForHost(h); };
  reg.ProvidersBaseFunc = [cfg](std::string_view h) { return cfg->ProvidersBase(h); };

  // Set after the case's own variables, so the log stays at the path that is read below for
  // "starts".
  setenv("OVTEST_PROVIDER_LOG", (root + "/starts.log").c_str(), 1);
  // The limits start with their defaults, and reg is lent by address, so it must live until the
  // script is done.
  CallEnv callEnv{cfg, &reg, root, {}};
  if (startMs) callEnv.limits.StartTimeout = std::chrono::milliseconds(*startMs);
  std::vector<std::string> results;
  // Every line is a call of the table in Call, its words read with the quotes of the workspace.
  ScriptOptions script;
  script.Otherwise = [&](const ScriptLine& l) -> std::optional<std::string> {
    std::string err;
    auto w = UnquotedWords(l.Text, err);
    // Only words that cannot be read end the case here. A call that fails returns an "error: "
    // line, which is kept as a result while the script continues.
    if (!w) return "calls: " + err;
    for (const std::string& out : Call(*w, loaded, callEnv)) {
      // The placeholders go in first, then the random archive names are masked, so an expected
      // line holds neither the real root nor a changing name.
      results.push_back(MaskTempArchives(ExpectationLine(out, placeholders)));
    }
    return std::nullopt;
  };
  const std::vector<std::string> errors = RunScript(section("calls").value_or(""), {}, script);
  if (!errors.empty()) return ModeError(errors.front());
  res.Outputs.emplace_back("results", std::move(results));
  // Read after the script, so the requests made by its calls are included.
  std::vector<std::string> requests = RequestLines(servers);
  for (std::string& line : requests) line = ExpectationLine(line, placeholders);
  res.Outputs.emplace_back("requests", std::move(requests));
  if (file.Find("starts") != nullptr) {
    auto log = internal::limits::ReadBounded(root + "/starts.log", internal::limits::kMaxBodyBytes);
    // A log that cannot be read counts as empty: when no provider was started there is no file and
    // the output is "0". Otherwise each newline counts as one start.
    const std::string text = log.ok() ? log.value() : "";
    res.Outputs.emplace_back(
        "starts",
        std::vector<std::string>{std::to_string(std::count(text.begin(), text.end(), '\n'))});
  }
  // As with "starts", the output is made only when the case has this section, and it shows the
  // caches as the last call left them.
  if (file.Find("tree") != nullptr) {
    std::vector<std::string> tree = CacheTree(root);
    for (std::string& line : tree) line = ExpectationLine(line, placeholders);
    res.Outputs.emplace_back("tree", std::move(tree));
  }
  return res;
}

// "tree" and "starts" stand apart from "results" and "requests" because RunProviders writes them
// only for cases that contain them; the two lists and the checks there must agree.
const ModeTable kModes{
    {Mode{"providers",
          "CLI configuration, credentials and registry calls against scripted servers; args: "
          "[helper-timeout=MS] [stall-timeout=MS] [start-timeout=MS] [max-archive=N] "
          "[max-expanded=N] [max-entries=N]",
          {"calls"},
          {"files", "server", "config", "credentials", "env"},
          {"results", "requests"},
          RunProviders,
          {"tree", "starts"}}}};

}  // namespace
}  // namespace ovpolicy::casetest
