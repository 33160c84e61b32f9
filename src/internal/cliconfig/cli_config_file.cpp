/*
 * Turns the configuration file's syntax tree and the JSON credentials file into one CLIConfig.
 * LoadCLIConfig picks the paths, LoadCLIConfigFile reads and parses the first file, and
 * ParseCLIConfig walks its blocks, decoding bodies into small structs whose values then move into
 * the configuration. An error in the configuration file ends the load, while a credentials file
 * that cannot be used is passed over. In the JSON form nested block names end up among an item's
 * keys, so host and installation blocks are rebuilt before they are decoded.
 */
#include "internal/cliconfig/cli_config_file.h"

#include <cstdlib>

#include "internal/limits/limits.h"
#include "jsondoc/record.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "unicode/casefold.h"
#include "userdirs/userdirs.h"
#include "vyr1/decode.h"
#include "vyr1/parse.h"

namespace ovpolicy::internal::cliconfig {

namespace {

using vyr1::ast::ObjectItem;
using vyr1::ast::ObjectItemPtr;
using vyr1::ast::ObjectList;
using vyr1::ast::ObjectListPtr;
using vyr1::ast::ObjectType;
using Err = std::optional<errors::Error>;

// Decoding target for the body of a credentials block; the host is not in it but comes from the
// block's label. The structs below follow the same pattern, with LegacyFields tying each key to
// its member.
struct credentialsBody {
  std::string token;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("Token", "token", &credentialsBody::token)};
  }
};
struct helperBody {
  std::vector<std::string> args;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("Args", "args", &helperBody::args)};
  }
};
struct hostBody {
  std::map<std::string, std::string> services;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("Services", "services", &hostBody::services)};
  }
};
struct fsMirrorBody {
  std::string path;
  std::vector<std::string> include, exclude;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("Path", "path", &fsMirrorBody::path),
            vyr1::Field("Include", "include", &fsMirrorBody::include),
            vyr1::Field("Exclude", "exclude", &fsMirrorBody::exclude)};
  }
};
struct netMirrorBody {
  std::string url;
  std::vector<std::string> include, exclude;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("URL", "url", &netMirrorBody::url),
            vyr1::Field("Include", "include", &netMirrorBody::include),
            vyr1::Field("Exclude", "exclude", &netMirrorBody::exclude)};
  }
};
struct directBody {
  std::vector<std::string> include, exclude;
  static std::vector<vyr1::FieldDescriptor> LegacyFields() {
    return {vyr1::Field("Include", "include", &directBody::include),
            vyr1::Field("Exclude", "exclude", &directBody::exclude)};
  }
};

// FlattenedBlock looks for these names among an item's keys to tell where the labels end and the
// block begins. A new kind of block has to be added here as well as in InstallationBody, or its
// flattened JSON form is not recognised.
constexpr std::string_view kInstallBlocks[] = {"dev_overrides", "filesystem_mirror",
                                               "network_mirror", "direct"};

// The items of `list` under block name `name`, that key removed.
errors::Result<ObjectListPtr> Items(const ObjectList& list, std::string_view name) {
  return list.Filter({name});
}

// The label of an item: the text of its first remaining key, or nothing without one.
errors::Result<std::optional<std::string>> Label(const ObjectItem& item) {
  if (item.Keys.empty()) return std::optional<std::string>();
  auto v = item.Keys.front()->Token.Value();
  if (!v.ok()) return v.error();
  if (const auto* s = std::get_if<std::string>(&v.value())) return std::optional<std::string>(*s);
  // A key that is not a string, such as a number, is labelled by the text of its token.
  return std::optional<std::string>(item.Keys.front()->Token.Text);
}

// Decodes each `name` block of `body` as a Body and hands it to `apply`.
template <class Body, class Apply>
Err EachBlock(const ObjectList& body, std::string_view name, Apply apply) {
  auto items = Items(body, name);
  if (!items.ok()) return items.error();
  for (const ObjectItemPtr& item : items.value()->Items) {
    // A fresh body for each block, so a key left out of one block does not inherit the value of
    // the block before.
    Body b;
    if (Err e = vyr1::DecodeObject(&b, item->Val)) return e;
    // Applied before the next block is decoded: when a later block fails, the earlier ones are
    // already in the configuration, so callers must drop it on error, as LoadCLIConfigFile does.
    apply(b);
  }
  return std::nullopt;
}

// The blocks of one provider_installation body, in the order their kinds are read.
Err InstallationBody(const ObjectList& body, CLIConfig& cfg) {
  using Overrides = std::map<std::string, std::string>;
  if (Err e = EachBlock<Overrides>(body, "dev_overrides", [&](Overrides& m) {
        // Overrides from several blocks are merged, and for a repeated key the last one read
        // stays.
        for (auto& [k, v] : m) cfg.DevOverrides[k] = std::move(v);
      })) {
    return e;
  }
  // Mirrors are appended by kind, not in the order written: within one body a network_mirror
  // placed above a filesystem_mirror still lands after it. This matters because MethodFor takes
  // the first mirror that accepts a provider.
  if (Err e = EachBlock<fsMirrorBody>(body, "filesystem_mirror", [&](fsMirrorBody& b) {
        cfg.Mirrors.push_back(
            Mirror{false, std::move(b.path), std::move(b.include), std::move(b.exclude)});
      })) {
    return e;
  }
  if (Err e = EachBlock<netMirrorBody>(body, "network_mirror", [&](netMirrorBody& b) {
        cfg.Mirrors.push_back(
            Mirror{true, std::move(b.url), std::move(b.include), std::move(b.exclude)});
      })) {
    return e;
  }
  return EachBlock<directBody>(body, "direct", [&](directBody& b) {
    // Patterns of several direct blocks add up, so a provider excluded by one of them stays
    // excluded.
    for (std::string& p : b.exclude) cfg.DirectExclude.push_back(std::move(p));
  });
}

// For the JSON form: the item with its keys from the first installation block name on, when
// one of its keys is such a name (the keys before it are labels).
ObjectItemPtr FlattenedBlock(const ObjectItem& item) {
  for (std::size_t i = 0; i < item.Keys.size(); ++i) {
    auto v = item.Keys[i]->Token.Value();
    // A key without a readable value cannot be a block name; it is stepped over here instead of
    // failing the whole file.
    if (!v.ok()) continue;
    const std::string* name = std::get_if<std::string>(&v.value());
    if (name == nullptr) continue;
    for (std::string_view block : kInstallBlocks) {
      if (unicode::EqualFold(*name, block)) {
        // A copy, so that cutting the keys leaves the parsed tree as it was.
        auto out = std::make_shared<ObjectItem>(item);
        // Keys "a", "direct", "b" become "direct", "b". The block name itself must stay, since
        // InstallationBody selects blocks by it.
        out->Keys.assign(item.Keys.begin() + static_cast<std::ptrdiff_t>(i), item.Keys.end());
        return out;
      }
    }
  }
  return nullptr;
}

// Feeds each installation body to InstallationBody. Neighbouring flattened JSON items are gathered
// into one body first; handed over singly, they would lose the order by kind that blocks of one
// body get, and their mirrors would be ranked differently.
Err Installation(const ObjectList& root, bool json, CLIConfig& cfg) {
  auto items = Items(root, "provider_installation");
  if (!items.ok()) return items.error();
  ObjectList pending;  // consecutive flattened JSON items: one body
  auto flush = [&]() -> Err {
    if (pending.Items.empty()) return std::nullopt;
    Err e = InstallationBody(pending, cfg);
    pending.Items.clear();
    return e;
  };
  for (const ObjectItemPtr& item : items.value()->Items) {
    if (json) {
      if (ObjectItemPtr block = FlattenedBlock(*item)) {
        pending.Add(std::move(block));
        continue;
      }
    }
    // What was gathered so far goes in before this item's own body, which keeps the mirrors of
    // separate bodies in file order.
    if (Err e = flush()) return e;
    auto body = vyr1::ast::As<ObjectType>(item->Val);
    // A value that is not an object holds no blocks and is passed over without an error.
    if (body == nullptr || body->List == nullptr) continue;
    if (Err e = InstallationBody(*body->List, cfg)) return e;
  }
  // Items gathered at the end of the list have no later item to trigger their flush.
  return flush();
}

}  // namespace

CLIPaths CliPaths(std::string_view os, std::string_view homeDir, std::string_view configDir) {
  if (os == "windows") {
    if (configDir.empty()) return {};
    std::string dir(configDir);
    // An ending separator of either kind is kept, so none is doubled; back() is valid because the
    // empty directory has returned above.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return {dir + "orvane.rc", dir + "orvane.d\\credentials.ovrc.json"};
  }
  if (homeDir.empty()) return {};
  std::string dir(homeDir);
  if (dir.back() != '/') dir += '/';
  return {dir + ".orvanerc", dir + ".orvane.d/credentials.ovrc.json"};
}

CLIPaths DefaultCLIPaths(std::string_view os) {
  if (os == "windows") {
    const char* appData = std::getenv("APPDATA");
    // An unset variable is passed as an empty directory, for which CliPaths gives two empty paths,
    // and an empty path is later read as no file.
    return CliPaths(os, "", appData == nullptr ? "" : appData);
  }
  return CliPaths(os, userdirs::HomeDir(), "");
}

std::optional<errors::Error> ParseCLIConfig(const vyr1::ast::File& file, bool json,
                                            CLIConfig& cfg) {
  auto root = vyr1::ast::As<ObjectList>(file.Node);
  // A file whose root is not an object list leaves the configuration unchanged.
  if (root == nullptr) return std::nullopt;

  auto creds = Items(*root, "credentials");
  if (!creds.ok()) return creds.error();
  for (const ObjectItemPtr& item : creds.value()->Items) {
    auto label = Label(*item);
    if (!label.ok()) return label.error();
    // Without a label the block names no host, so it is skipped and its body is not even decoded.
    if (!label.value()) continue;
    credentialsBody b;
    if (Err e = vyr1::DecodeObject(&b, item->Val)) return e;
    // For a repeated host the last block wins.
    cfg.Credentials[*label.value()] = std::move(b.token);
  }

  auto helpers = Items(*root, "credentials_helper");
  if (!helpers.ok()) return helpers.error();
  for (const ObjectItemPtr& item : helpers.value()->Items) {
    auto label = Label(*item);
    if (!label.ok()) return label.error();
    if (!label.value()) continue;
    helperBody b;
    if (Err e = vyr1::DecodeObject(&b, item->Val)) return e;
    // Only one helper is held: a later labelled block replaces the earlier one together with its
    // arguments.
    cfg.CredentialsHelper = CredentialsHelper{*label.value(), std::move(b.args)};
  }

  auto hosts = Items(*root, "host");
  if (!hosts.ok()) return hosts.error();
  for (const ObjectItemPtr& item : hosts.value()->Items) {
    auto label = Label(*item);
    if (!label.ok()) return label.error();
    if (!label.value()) continue;
    vyr1::ast::NodePtr value = item->Val;
    // Keys "app.example.com" and "services" mean a services block inside the host block. With a
    // single key the value already is the host's body and is decoded as it stands.
    if (json && item->Keys.size() > 1) {
      // The JSON form joined the body's nested block into the keys: put it back.
      auto inner = std::make_shared<ObjectItem>(*item);
      // Drops the label, so that "services" becomes the first key of the item wrapped in the new
      // body, where the decoder looks for it.
      inner->Keys.erase(inner->Keys.begin());
      auto body = std::make_shared<ObjectType>();
      body->List = std::make_shared<ObjectList>();
      body->List->Add(std::move(inner));
      value = body;
    }
    hostBody b;
    if (Err e = vyr1::DecodeObject(&b, value)) return e;
    // A host block without services adds no entry and does not clear one read earlier for the same
    // host.
    if (!b.services.empty()) cfg.Hosts[*label.value()] = std::move(b.services);
  }

  return Installation(*root, json, cfg);
}

errors::Result<std::shared_ptr<CLIConfig>> LoadCLIConfigFile(const std::string& path) {
  auto cfg = std::make_shared<CLIConfig>();
  if (path.empty()) return cfg;
  auto read = limits::ReadBounded(path, platform::kMaxFileBytes);
  // Only a file that does not exist counts as an empty configuration; other read errors are
  // reported, so that settings are not lost silently.
  if (!read.ok() && read.error().Kind() == errors::Kind::NotFound) return cfg;
  if (!read.ok()) return read.error();
  const std::string& src = read.value();
  auto tree = vyr1::parse(src);
  if (!tree.ok())
    return errors::Error("parsing " + path + ": " + tree.error().Message(), tree.error());
  // The form is judged by the content, not by the file's name.
  if (Err e = ParseCLIConfig(*tree.value(), vyr1::LexMode(src) == vyr1::Mode::JSON, *cfg))
    return *e;
  return cfg;
}

errors::Result<std::shared_ptr<CLIConfig>> LoadCLIConfig() {
  const CLIPaths defaults = DefaultCLIPaths(platform::kOS);
  const char* named = std::getenv("OV_CLI_CONFIG_FILE");
  const std::string path =
      named != nullptr && *named != '\0' ? std::string(named) : defaults.ConfigFile;
  auto cfg = LoadCLIConfigFile(path);
  if (!cfg.ok()) return cfg;
  // These tokens go into a map of their own, which TokenForHost asks after Credentials, so for the
  // same host the configuration file wins.
  LoadLoginCredentials(defaults.CredentialsFile, *cfg.value());
  return cfg;
}

void LoadLoginCredentials(const std::string& path, CLIConfig& cfg) {
  if (path.empty()) return;
  auto body = limits::ReadBounded(path, platform::kMaxFileBytes);
  if (!body.ok()) return;
  ReadLoginCredentials(body.value(), cfg);
}

void ReadLoginCredentials(std::string_view body, CLIConfig& cfg) {
  auto doc = jsondoc::Parse(body);
  if (!doc.ok() || doc.value().Type != jsondoc::Type::Object) return;
  struct Entry {
    std::string token;
  };
  // Filled apart from the configuration, so that a failure half-way through the entries leaves
  // none of them behind.
  std::map<std::string, Entry> creds;
  const jsondoc::Field fields[] = {jsondoc::Map<Entry>(
      "credentials", &creds, [](const jsondoc::Value& v, const jsondoc::Path& p, Entry& e) {
        const jsondoc::Field inner[] = {jsondoc::Text("token", &e.token)};
        return jsondoc::ReadObject(v, p, inner);
      })};
  // A set result is an error: one entry of the wrong shape discards the whole file.
  if (jsondoc::ReadObject(doc.value(), {}, fields)) return;
  for (auto& [host, e] : creds) {
    if (!e.token.empty()) cfg.LoginCredentials[host] = std::move(e.token);
  }
}

}  // namespace ovpolicy::internal::cliconfig
