/*
 * Parses a JSON text and copies it into the protobuf schema answers of both protocols, along with
 * the settings of the server. The Fill functions are templates, so one walk over the parsed tree
 * serves the message types of protocol 5 and of protocol 6. They descend from the response to
 * blocks and on to attributes, passing the source text along because attribute types are taken
 * from it. Optional fields that are missing or of the wrong JSON type are skipped and do not fail
 * the read.
 */
#include "schema_file.h"

#include <string>

#include "jsondoc/document.h"

namespace ovpolicy::examples::provider {
namespace {

using jsondoc::Type;
using jsondoc::Value;

// Gives the first member with this key, or null when there is none or v is no object. The pointer
// leads into v, so it is good only while the parsed document lives.
const Value* Member(const Value& v, std::string_view key) {
  if (v.Type != Type::Object) return nullptr;
  for (const auto& m : v.Members) {
    if (m.Key == key) return &m.Value;
  }
  return nullptr;
}

// A missing member and one that is not a string both read as empty text.
std::string Text(const Value& v, std::string_view key) {
  const Value* m = Member(v, key);
  return m != nullptr && m->Type == Type::String ? m->Text : "";
}

// The position in the table is the enum number the callers cast to: "set" gives 3, and an unknown
// or empty name gives 0, the same as "invalid".
int Nesting(const std::string& name) {
  static const char* const kNames[] = {"invalid", "single", "list", "set", "map", "group"};
  for (int i = 0; i < 6; ++i) {
    if (name == kNames[i]) return i;
  }
  return 0;
}

// Declared ahead of its body because the protocol 6 FillNested below calls it, and it calls
// FillNested in turn.
template <class Attr>
void FillAttr(const Value& a, std::string_view doc, Attr& out);

// Protocol 6 attributes may carry a nested type; protocol 5 ones have none.
template <class Attr>
void FillNested(const Value&, std::string_view, Attr&) {}

// Chosen for protocol 6 attributes in place of the empty template above. Inner attributes go
// through FillAttr again, so nesting may go to any depth the document has.
template <>
void FillNested(const Value& a, std::string_view doc, ::ovplugin6::Schema::Attribute& out) {
  const Value* nested = Member(a, "nested");
  if (nested == nullptr || nested->Type != Type::Object) return;
  auto* obj = out.mutable_nested_type();
  // The remainder keeps 0 to 4 as they are and turns "group", number 5, into 0, as this enum has
  // no group mode.
  obj->set_nesting(
      static_cast<::ovplugin6::Schema::Object::NestingMode>(Nesting(Text(*nested, "nesting")) % 5));
  if (const Value* attrs = Member(*nested, "attributes");
      attrs != nullptr && attrs->Type == Type::Array) {
    for (const Value& inner : attrs->Items) FillAttr(inner, doc, *obj->add_attributes());
  }
}

template <class Attr>
void FillAttr(const Value& a, std::string_view doc, Attr& out) {
  out.set_name(Text(a, "name"));
  // type_text wins over type and is passed on as the string's own text. A type value is taken
  // through Raw instead, so doc must be the very text that a was parsed from.
  if (const Value* t = Member(a, "type_text"); t != nullptr && t->Type == Type::String) {
    out.set_type(t->Text);
  } else if (const Value* ty = Member(a, "type"); ty != nullptr) {
    out.set_type(std::string(ty->Raw(doc)));
  }
  FillNested(a, doc, out);
}

template <class Block>
void FillBlock(const Value& b, std::string_view doc, Block& out) {
  if (const Value* attrs = Member(b, "attributes");
      attrs != nullptr && attrs->Type == Type::Array) {
    for (const Value& a : attrs->Items) FillAttr(a, doc, *out.add_attributes());
  }
  if (const Value* blocks = Member(b, "blocks"); blocks != nullptr && blocks->Type == Type::Array) {
    for (const Value& nb : blocks->Items) {
      auto* n = out.add_block_types();
      n->set_type_name(Text(nb, "name"));
      // The cast takes its enum type from the message, which lets one line serve both protocols.
      // Here "group" stays 5.
      n->set_nesting(static_cast<decltype(n->nesting())>(Nesting(Text(nb, "nesting"))));
      // A nested block without a "block" object is still listed, with its name and nesting alone.
      if (const Value* inner = Member(nb, "block");
          inner != nullptr && inner->Type == Type::Object) {
        FillBlock(*inner, doc, *n->mutable_block());
      }
    }
  }
}

template <class Response>
void FillResponse(const Value& root, std::string_view doc, Response& out) {
  if (const Value* p = Member(root, "provider"); p != nullptr && p->Type == Type::Object) {
    FillBlock(*p, doc, *out.mutable_provider()->mutable_block());
  }
  for (const char* key : {"resources", "data_sources"}) {
    const Value* m = Member(root, key);
    if (m == nullptr || m->Type != Type::Object) continue;
    auto& map = std::string_view(key) == "resources" ? *out.mutable_resource_schemas()
                                                     : *out.mutable_data_source_schemas();
    for (const auto& entry : m->Members) {
      // Indexing creates the entry even when its value is no object, so such a name is still
      // announced, with an empty schema.
      auto& schema = map[entry.Key];
      if (entry.Value.Type == Type::Object) FillBlock(entry.Value, doc, *schema.mutable_block());
    }
  }
  if (const Value* d = Member(root, "diagnostics"); d != nullptr && d->Type == Type::Array) {
    for (const Value& diag : d->Items) {
      auto* out_d = out.add_diagnostics();
      const std::string sev = Text(diag, "severity");
      // Any severity other than "error" or "warning", a missing one included, becomes 0.
      out_d->set_severity(static_cast<decltype(out_d->severity())>(sev == "error"     ? 1
                                                                   : sev == "warning" ? 2
                                                                                      : 0));
      out_d->set_summary(Text(diag, "summary"));
      out_d->set_detail(Text(diag, "detail"));
    }
  }
}

}  // namespace

errors::Result<ServerOptions> ReadSchemaFile(std::string_view text) {
  auto doc = jsondoc::Parse(text);
  if (!doc.ok()) return doc.error();
  const Value& root = doc.value();
  if (root.Type != Type::Object) return errors::Error("schema.json holds no object");
  ServerOptions o;
  if (const Value* p = Member(root, "protocol"); p != nullptr && p->Type == Type::Number)
    o.protocol = std::stoi(p->Text);
  // Tested after the default of 6 may have been replaced, so a file without "protocol" passes.
  if (o.protocol != 5 && o.protocol != 6) return errors::Error("protocol must be 5 or 6");
  if (const Value* d = Member(root, "handshake_delay_ms");
      d != nullptr && d->Type == Type::Number) {
    o.handshakeDelayMs = std::stoi(d->Text);
  }
  if (const Value* i = Member(root, "ignore_shutdown"); i != nullptr && i->Type == Type::Bool) {
    o.ignoreShutdown = i->Text == "true";
  }
  if (const Value* h = Member(root, "hang"); h != nullptr && h->Type == Type::String)
    o.hangMarker = h->Text;
  // Both answers are filled whatever the protocol is, and the server later picks the one to serve.
  FillResponse(root, text, o.v5);
  FillResponse(root, text, o.v6);
  return o;
}

}  // namespace ovpolicy::examples::provider
