/*
 * Turns a provider's schema response into value types, and its ERROR diagnostics into one error.
 * Both protocols share the templates FromResponse, ConvertAll and BlockType; they differ only in
 * how an attribute's type is found, which is handed in as a callable. Control runs from the
 * diagnostics check to the provider block, then the resources, then the data sources, with
 * BlockType recursing through nested blocks. The first failure ends the conversion, and the
 * callers on the way out prefix it with the names of the block, resource or attribute they were
 * at.
 */
#include "internal/schemaconvert/schema_convert.h"

#include <algorithm>
#include <map>

#include "errors/wrap.h"
#include "unicode/quote.h"
#include "value/type_json.h"

namespace ovpolicy::internal::schemaconvert {
namespace {

using value::Attribute;
using value::ValueType;

// Rebuilds the parser's error from its text, so a malformed type reaches callers as a plain
// errors::Error that Wrap can prefix.
errors::Result<ValueType> FromTypeBytes(const std::string& bytes) {
  auto t = value::TypeFromJson(bytes);
  if (!t) return errors::Error(t.error().Text());
  return t.value();
}

// Wraps `inner` by a nesting mode: 2 list, 3 set, 4 map; any other leaves it as it is.
ValueType Nest(int nesting, ValueType inner) {
  switch (nesting) {
    case 2: return ValueType::List(std::move(inner));
    case 3: return ValueType::Set(std::move(inner));
    case 4: return ValueType::Map(std::move(inner));
    default: return inner;
  }
}

// The map iterates in key order, so the object's attributes come out sorted by name, with no
// duplicates, whatever order the schema listed them in.
ValueType ObjectOf(const std::map<std::string, ValueType>& attrs) {
  std::vector<Attribute> list;
  list.reserve(attrs.size());
  for (const auto& [name, t] : attrs) list.push_back(Attribute{name, t});
  return ValueType::Object(std::move(list));
}

// The block type of either protocol; `attrType` gives an attribute's type.
template <class Block, class AttrType>
errors::Result<ValueType> BlockType(const Block* block, int depth, const AttrType& attrType) {
  // Tested before the depth, so an absent block gives the empty object at any level. A nested
  // block without a body still gets its wrapper from Nest: with nesting 2 it is a list of empty
  // objects.
  if (block == nullptr) return ValueType::EmptyObject();
  // Bounds the recursion on provider-supplied data. The outermost block has depth 0, so a block at
  // depth kMaxTypeJsonDepth still converts and one a level below it fails.
  if (depth > value::kMaxTypeJsonDepth) return errors::Error("schema blocks are nested too deeply");
  std::map<std::string, ValueType> attrs;
  for (const auto& a : block->attributes()) {
    auto t = attrType(a);
    if (!t.ok()) return errors::Wrap("attribute " + unicode::Quote(a.name()), t.error());
    attrs[a.name()] = t.value();
  }
  // Blocks share the map with the attributes and are stored after them, so a block type with the
  // name of an attribute replaces that attribute's entry.
  for (const auto& nb : block->block_types()) {
    auto t = BlockType(nb.has_block() ? &nb.block() : nullptr, depth + 1, attrType);
    if (!t.ok()) return errors::Wrap("block " + unicode::Quote(nb.type_name()), t.error());
    // A block type "rule" with nesting 2 and one string attribute "port" becomes the attribute
    // rule, a list of objects that have a string port.
    attrs[nb.type_name()] = Nest(static_cast<int>(nb.nesting()), t.value());
  }
  return ObjectOf(attrs);
}

// Recurses through nested attribute types; a leaf is parsed from its type bytes. When a nested
// type is present the type bytes are not read at all.
errors::Result<ValueType> V6AttrAt(const ::ovplugin6::Schema::Attribute& attr, int depth) {
  if (!attr.has_nested_type()) return FromTypeBytes(attr.type());
  if (depth > value::kMaxTypeJsonDepth)
    return errors::Error("nested attribute types are nested too deeply");
  std::map<std::string, ValueType> attrs;
  for (const auto& a : attr.nested_type().attributes()) {
    auto t = V6AttrAt(a, depth + 1);
    // Passed on without the inner name: BlockType adds the name of the outermost attribute only.
    if (!t.ok()) return t.error();
    attrs[a.name()] = t.value();
  }
  return Nest(static_cast<int>(attr.nested_type().nesting()), ObjectOf(attrs));
}

// Converts the schemas of a map in byte order of their names.
template <class Map, class Convert>
std::optional<errors::Error> ConvertAll(const Map& schemas, const char* what,
                                        const Convert& convert,
                                        std::map<std::string, ValueType>& out) {
  // Protobuf maps iterate in no fixed order. Sorting pointers to the entries copies no schema and
  // makes the reported failure the same on each run when several entries are bad.
  std::vector<const typename Map::value_type*> sorted;
  sorted.reserve(schemas.size());
  for (const auto& entry : schemas) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : sorted) {
    auto t = convert(entry->second.has_block() ? &entry->second.block() : nullptr);
    if (!t.ok())
      return errors::Wrap(std::string(what) + " " + unicode::Quote(entry->first), t.error());
    out[entry->first] = t.value();
  }
  return std::nullopt;
}

// Fills a mutable schema and gives it out as pointer to const only once all parts have converted,
// so a failure never exposes a half-filled one. A response without a provider schema keeps the
// default empty object type.
template <class Response, class Convert>
errors::Result<SharedSchema> FromResponse(const Response* resp, const Convert& convert) {
  if (resp == nullptr) return errors::Error("provider returned an empty schema response");
  auto schema = std::make_shared<ProviderSchema>();
  if (resp->has_provider()) {
    auto t = convert(resp->provider().has_block() ? &resp->provider().block() : nullptr);
    if (!t.ok()) return errors::Wrap("provider config", t.error());
    schema->Provider = t.value();
  }
  if (auto err = ConvertAll(resp->resource_schemas(), "resource", convert, schema->Resources))
    return *err;
  if (auto err =
          ConvertAll(resp->data_source_schemas(), "data source", convert, schema->DataSources))
    return *err;
  return SharedSchema(std::move(schema));
}

// A null response counts as having no diagnostics; FromResponse is what turns it into an error.
template <class Response>
std::optional<errors::Error> DiagsError(const Response* resp) {
  if (resp == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& d : resp->diagnostics()) {
    if (static_cast<int>(d.severity()) != 1) continue;  // only ERROR
    // Summary "Bad config" with detail "no region" gives "Bad config: no region"; without a detail
    // the summary stands alone.
    texts.push_back(d.detail().empty() ? d.summary() : d.summary() + ": " + d.detail());
  }
  return DiagsToError(texts);
}

}  // namespace

errors::Result<ValueType> V5Block(const ::ovplugin5::Schema::Block* block) {
  return BlockType(block, 0,
                   [](const ::ovplugin5::Schema::Attribute& a) { return FromTypeBytes(a.type()); });
}

// Depth starts at 0 for each attribute of a block, independent of how deep the block itself lies.
errors::Result<ValueType> V6Attr(const ::ovplugin6::Schema::Attribute& attr) {
  return V6AttrAt(attr, 0);
}

errors::Result<ValueType> V6Block(const ::ovplugin6::Schema::Block* block) {
  return BlockType(block, 0, [](const ::ovplugin6::Schema::Attribute& a) { return V6Attr(a); });
}

errors::Result<SharedSchema> ProviderSchemaFromV5(
    const ::ovplugin5::GetProviderSchema::Response* resp) {
  return FromResponse(resp, [](const ::ovplugin5::Schema::Block* b) { return V5Block(b); });
}

errors::Result<SharedSchema> ProviderSchemaFromV6(
    const ::ovplugin6::GetProviderSchema::Response* resp) {
  return FromResponse(resp, [](const ::ovplugin6::Schema::Block* b) { return V6Block(b); });
}

std::optional<errors::Error> DiagsToError(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "; " : "") + texts[i];
  return errors::Error("provider reported an error producing its schema: " + joined);
}

std::optional<errors::Error> V5SchemaDiagsError(
    const ::ovplugin5::GetProviderSchema::Response* resp) {
  return DiagsError(resp);
}

std::optional<errors::Error> V6SchemaDiagsError(
    const ::ovplugin6::GetProviderSchema::Response* resp) {
  return DiagsError(resp);
}

// An ERROR diagnostic wins even if the schema would convert, so the caller sees the provider's own
// message and not a follow-on conversion error.
errors::Result<SharedSchema> SchemaFromV5Response(
    const ::ovplugin5::GetProviderSchema::Response* resp) {
  if (auto err = V5SchemaDiagsError(resp)) return *err;
  return ProviderSchemaFromV5(resp);
}

errors::Result<SharedSchema> SchemaFromV6Response(
    const ::ovplugin6::GetProviderSchema::Response* resp) {
  if (auto err = V6SchemaDiagsError(resp)) return *err;
  return ProviderSchemaFromV6(resp);
}

}  // namespace ovpolicy::internal::schemaconvert
