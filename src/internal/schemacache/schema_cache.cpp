/*
 * Converts provider schemas to and from a compact JSON record and stores that record on disk.
 * Writing encodes the whole schema first, then fills a temporary file beside the target and
 * renames it into place, so a reader never meets a half-written record. Reading loads the file
 * within a size bound and decodes each type description from its own slice of the text. Temporary
 * files are made, settled and removed through the lifetime functions, and a separate sweep removes
 * those that dead runs left behind.
 */
#include "internal/schemacache/schema_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "errors/wrap.h"
#include "internal/limits/limits.h"
#include "jsondoc/document.h"
#include "jsondoc/record.h"
#include "lifetime/cleanup.h"
#include "lifetime/stale_sweep.h"
#include "platform/make_dirs.h"
#include "platform/regular_file.h"
#include "value/type_interner.h"
#include "value/type_json.h"

namespace ovpolicy::internal::schemacache {
namespace {

// Takes the error number as an argument because cleanup calls made before the message is built may
// overwrite errno.
errors::Error SysError(const std::string& op, const std::string& path, int err) {
  return errors::Error(op + " " + path + ": " + std::strerror(err));
}

// Names are escaped here, but each text is already JSON and is copied as it stands: the name id
// with the text "string", quotes included, gives {"id":"string"}. The map's ordering is what puts
// the names in byte order.
void AppendTypes(std::string& out, const std::map<std::string, std::string>& described) {
  out += '{';
  bool first = true;
  for (const auto& [name, text] : described) {
    if (!first) out += ',';
    first = false;
    value::AppendJsonString(out, name);
    out += ':';
    out += text;
  }
  out += '}';
}

errors::Result<value::ValueType> DecodeType(std::string_view text, value::TypeInterner& interner) {
  auto t = value::TypeFromJson(text, interner);
  if (!t) return errors::Error(t.error().Text());
  return t.value();
}

// The types of every description in `descriptions` (a map from name to text), in name order;
// the first failure names its entry.
template <class Descriptions>
errors::Result<std::map<std::string, value::ValueType>> DecodeEach(const Descriptions& descriptions,
                                                                   value::TypeInterner& interner) {
  std::map<std::string, value::ValueType> out;
  for (const auto& [name, text] : descriptions) {
    auto t = DecodeType(text, interner);
    if (!t.ok()) return errors::Wrap(name, t.error());
    // The source map is iterated in name order, so each entry belongs at the end and the hint
    // spares a search.
    out.emplace_hint(out.end(), name, t.value());
  }
  return out;
}

// write may take only part of the data, so the loop drops what was written and goes on: if 60 of
// 100 bytes are taken, the next call gets the other 40. A call interrupted by a signal is
// repeated. `err` is set only when the result is false.
bool WriteAll(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

errors::Result<std::string> EncodeCachedType(const value::ValueType& t) {
  if (t.IsNil()) return errors::Error("cannot cache an uninitialized type");
  auto text = value::TypeToJson(t);
  if (!text) return errors::Error(text.error().Text());
  return text.value();
}

errors::Result<std::map<std::string, std::string>> EncodeCachedTypes(
    const std::map<std::string, value::ValueType>& types) {
  std::map<std::string, std::string> out;
  for (const auto& [name, t] : types) {
    auto text = EncodeCachedType(t);
    if (!text.ok()) return errors::Wrap(name, text.error());
    out.emplace(name, text.value());
  }
  return out;
}

errors::Result<std::map<std::string, value::ValueType>> DecodeCachedTypes(
    const std::map<std::string, std::string>& descriptions) {
  // One interner serves the whole call, so a type that recurs in several entries can be shared
  // between them.
  value::TypeInterner interner;
  return DecodeEach(descriptions, interner);
}

// Encodes all three sections before joining them, so a failure yields no partial record. A
// resource or data source error carries the entry's name but not its section; a provider error has
// no prefix.
errors::Result<std::string> EncodeCachedRecord(const schemaconvert::SharedSchema& schema) {
  if (schema == nullptr) return errors::Error("cannot cache an empty provider schema");
  auto provider = EncodeCachedType(schema->Provider);
  if (!provider.ok()) return provider.error();
  auto resources = EncodeCachedTypes(schema->Resources);
  if (!resources.ok()) return resources.error();
  auto dataSources = EncodeCachedTypes(schema->DataSources);
  if (!dataSources.ok()) return dataSources.error();
  std::string out = "{\"provider\":" + provider.value() + ",\"resources\":";
  AppendTypes(out, resources.value());
  out += ",\"data_sources\":";
  AppendTypes(out, dataSources.value());
  out += '}';
  return out;
}

errors::Result<schemaconvert::SharedSchema> DecodeCachedRecord(std::string_view record) {
  // The record is read as a tree down to the entries of its two maps; each description is
  // only checked there and read from its own bytes, so no copy of the record is made.
  std::optional<std::string_view> provider;
  // The views point into `record`, not into the parsed tree, so they stay valid after the tree is
  // destroyed at the end of the block below. `record` itself must live until the last description
  // is decoded. The names are copies.
  std::map<std::string, std::string_view> resources, dataSources;
  {
    auto doc = jsondoc::ParseShallow(record, 2);
    if (!doc.ok()) return doc.error();
    auto raw = [record](const jsondoc::Value& v, const jsondoc::Path&,
                        std::string_view& out) -> std::optional<errors::Error> {
      out = v.Raw(record);
      return std::nullopt;
    };
    const jsondoc::Field fields[] = {
        jsondoc::Field{
            "provider",
            [&](const jsondoc::Value& v, const jsondoc::Path&) -> std::optional<errors::Error> {
              provider = v.Raw(record);
              return std::nullopt;
            }},
        jsondoc::Map<std::string_view>("resources", &resources, raw),
        jsondoc::Map<std::string_view>("data_sources", &dataSources, raw),
    };
    if (auto err = jsondoc::ReadObject(doc.value(), {}, fields)) return *err;
  }
  auto schema = std::make_shared<schemaconvert::ProviderSchema>();
  // Types repeated across the schema (lists of strings, shared blocks) are held once.
  value::TypeInterner interner;
  // A record without "provider" reads as an empty description, which the type reader refuses.
  auto p = DecodeType(provider.value_or(""), interner);
  if (!p.ok()) return errors::Wrap("provider schema", p.error());
  schema->Provider = p.value();
  auto r = DecodeEach(resources, interner);
  if (!r.ok()) return errors::Wrap("resource schemas", r.error());
  // The slices are no longer needed, so their map is released before the data sources are decoded.
  resources.clear();
  schema->Resources = std::move(r.value());
  auto d = DecodeEach(dataSources, interner);
  if (!d.ok()) return errors::Wrap("data source schemas", d.error());
  schema->DataSources = std::move(d.value());
  return schemaconvert::SharedSchema(std::move(schema));
}

// Errors from the read are passed on unwrapped, so a caller can still recognise a missing file by
// its NotFound kind and treat other failures differently.
errors::Result<schemaconvert::SharedSchema> ReadCachedProviderSchema(const std::string& path) {
  auto text = limits::ReadBounded(path, platform::kMaxFileBytes);
  if (!text.ok()) return text.error();
  return DecodeCachedRecord(text.value());
}

std::optional<errors::Error> WriteCachedProviderSchema(const std::string& path,
                                                       const schemaconvert::SharedSchema& schema) {
  // Comes before any file system call: a schema that can't be encoded leaves neither a directory
  // nor a temporary file.
  auto record = EncodeCachedRecord(schema);
  if (!record.ok()) return record.error();
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto err = platform::MakeDirs(dir.empty() ? "." : dir)) return err;
  // In the target's own directory, so the later rename stays within one file system and can
  // replace the target in one step. A bare file name has an empty parent, which becomes ".".
  std::string tmp = (dir.empty() ? std::string(".") : dir) + "/.schema-XXXXXX.tmp";
  int fd = -1;
  int err = ECANCELED;  // the registry refuses new paths while an interrupted run cleans up
  // Made through the cleanup registry, so an interrupted run removes it.
  if (lifetime::MakeTemp([&]() -> std::string {
        // The 4 is the length of the ".tmp" suffix. mkstemps overwrites the X characters in place,
        // so from here on `tmp` names the real file.
        fd = ::mkstemps(tmp.data(), 4);
        err = errno;
        return fd >= 0 ? tmp : std::string();
      }).empty()) {
    if (fd >= 0) {
      err = errno;  // made but not held: it is gone again
      ::close(fd);
    }
    return SysError("open", tmp, err);
  }
  if (!WriteAll(fd, record.value(), err)) {
    ::close(fd);
    lifetime::RemoveTemp(tmp);
    return SysError("write", tmp, err);
  }
  // close can report a write error that the earlier calls did not, so its result is checked before
  // the file is moved into place.
  if (::close(fd) != 0) {
    err = errno;
    lifetime::RemoveTemp(tmp);
    return SysError("close", tmp, err);
  }
  // Set again because `err` may have changed since; SettleTemp can fail without running the
  // rename, and the message then needs a number of its own.
  err = ECANCELED;
  if (!lifetime::SettleTemp(tmp, [&] {
        const bool moved = ::rename(tmp.c_str(), path.c_str()) == 0;
        err = errno;
        return moved;
      })) {
    lifetime::RemoveTemp(tmp);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::nullopt;  // another writer got there first
    return errors::Error("rename " + tmp + " " + path + ": " + std::strerror(err));
  }
  return std::nullopt;
}

void RemoveStaleTemporaries(const std::string& dir) {
  // The depth of 4 covers HOST/NAMESPACE/TYPE/VERSION below v1. The pattern has to match the
  // temporary name that WriteCachedProviderSchema builds; if one changes, the other must follow.
  lifetime::RemoveUnheldBelow(dir + "/v1", 4, {".schema-*.tmp"});
}

}  // namespace ovpolicy::internal::schemacache
