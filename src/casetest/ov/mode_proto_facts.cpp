// Mode proto-facts: the registered descriptions of the provider protocol files, as facts: a
// file's counts, a message's index path and fields, an enumeration's values, a service's
// procedures. Each input line names a file, message, enumeration or service.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/ovplugin6/ovplugin6.pb.h"
#include "internal/providerrpc/legacy_descriptor.h"

namespace ovpolicy::casetest {
namespace {

namespace gp = google::protobuf;

// Joins the indices with commas inside brackets: {4, 0, 2} becomes "[4,0,2]" and an empty path
// "[]".
std::string Path(const std::vector<int>& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(path[i]);
  }
  return out + "]";
}

// Counts every message (map entries included) and enumeration below `m`, itself included.
void Count(const gp::Descriptor* m, int* messages, int* entries, int* enums) {
  // The counters add up across calls and are not reset here, so the caller sets their start
  // values. FileFacts passes the same three for each top-level message.
  ++*messages;
  // For a map<K,V> field protobuf generates a nested entry message, so a message with one such
  // field adds two to the messages and one to the entries.
  if (m->options().map_entry()) ++*entries;
  *enums += m->enum_type_count();
  for (int i = 0; i < m->nested_type_count(); ++i) {
    Count(m->nested_type(i), messages, entries, enums);
  }
}

// The JSON name a field gets by default: underscores dropped, the letter after one upper-cased.
std::string DefaultJsonName(const std::string& name) {
  // "provider_meta" becomes "providerMeta", "a__b" becomes "aB" and a leading underscore gives
  // "_foo" as "Foo". MessageFacts compares the result with the registered JSON name.
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      // A character that is no lower-case ASCII letter is copied as it is but still uses up the
      // flag: "a_1b" gives "a1b", not "a1B".
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return out;
}

std::string TypeName(const gp::FieldDescriptor* f) {
  // The descriptor holds a message type only for message fields and an enumeration type only for
  // enumeration fields, so both are null for a scalar, which falls through to its keyword, such as
  // "int64".
  if (f->message_type() != nullptr) return f->message_type()->full_name();
  if (f->enum_type() != nullptr) return f->enum_type()->full_name();
  return f->type_name();
}

void FileFacts(const gp::FileDescriptor* file, std::vector<std::string>* out) {
  // Starts from the enumerations declared directly in the file, as Count adds only those declared
  // inside messages.
  int messages = 0, entries = 0, enums = file->enum_type_count();
  for (int i = 0; i < file->message_type_count(); ++i) {
    Count(file->message_type(i), &messages, &entries, &enums);
  }
  std::string line = "file " + file->name() + " package " + file->package() + " messages " +
                     std::to_string(messages) + " map-entries " + std::to_string(entries) +
                     " enums " + std::to_string(enums) + " services";
  for (int i = 0; i < file->service_count(); ++i) {
    const gp::ServiceDescriptor* s = file->service(i);
    line += " " + s->name() + "(" + std::to_string(s->method_count()) + ")";
  }
  out->push_back(line);
  // The descriptor's options() returns a default instance when none were declared, so it cannot
  // tell "none" from "empty". The copied proto can, through has_options().
  gp::FileDescriptorProto proto;
  file->CopyTo(&proto);
  out->push_back("syntax " + proto.syntax() + " extensions " +
                 std::to_string(file->extension_count()) + " options " +
                 (proto.has_options() ? "yes" : "none"));
  for (int i = 0; i < file->dependency_count(); ++i) {
    out->push_back("import " + file->dependency(i)->name());
  }
  // This line is written even for a file without messages, as the bare word "top-level".
  std::string top = "top-level";
  for (int i = 0; i < file->message_type_count(); ++i) top += " " + file->message_type(i)->name();
  out->push_back(top);
}

void MessageFacts(const gp::Descriptor* m, std::vector<std::string>* out) {
  std::string line =
      "message " + m->full_name() + " index " + Path(internal::providerrpc::IndexPath(m));
  if (m->options().map_entry()) line += " map-entry";
  out->push_back(line);
  gp::DescriptorProto proto;
  m->CopyTo(&proto);
  // An entry message carries the map_entry option itself and would report "options" each time, so
  // it is left out: the first line already marks it.
  if (proto.has_options() && !m->options().map_entry()) out->push_back("options");
  for (int i = 0; i < m->reserved_range_count(); ++i) {
    const auto* r = m->reserved_range(i);
    std::string range = "reserved " + std::to_string(r->start);
    // The end of a reserved range is exclusive: "reserved 5 to 7" is stored as 5 and 8 and prints
    // "5-7", while a single 5 is stored as 5 and 6 and prints "5".
    if (r->end - 1 > r->start) range.append("-").append(std::to_string(r->end - 1));
    out->push_back(range);
  }
  for (int i = 0; i < m->reserved_name_count(); ++i) {
    out->push_back("reserved " + m->reserved_name(i));
  }
  if (m->nested_type_count() > 0) {
    std::string nested = "nested";
    for (int i = 0; i < m->nested_type_count(); ++i) nested += " " + m->nested_type(i)->name();
    out->push_back(nested);
  }
  if (m->enum_type_count() > 0) {
    std::string enums = "nested-enums";
    for (int i = 0; i < m->enum_type_count(); ++i) enums += " " + m->enum_type(i)->name();
    out->push_back(enums);
  }
  for (int i = 0; i < m->oneof_decl_count(); ++i) {
    const gp::OneofDescriptor* o = m->oneof_decl(i);
    // A proto3 "optional" field sits in a oneof that protobuf makes up for it. The source has no
    // such oneof, so it is passed over and the field's own line says "optional".
    if (o->is_synthetic()) continue;
    std::string oneof = "oneof " + o->name();
    for (int j = 0; j < o->field_count(); ++j) oneof += " " + o->field(j)->name();
    out->push_back(oneof);
  }
  for (int i = 0; i < m->field_count(); ++i) {
    const gp::FieldDescriptor* f = m->field(i);
    std::string field =
        "field " + std::to_string(f->number()) + " " + f->name() + " " + TypeName(f);
    // For a map field TypeName has already given the generated entry message; the key and value
    // types follow. Neither "repeated" nor "singular" is written, although the descriptor counts a
    // map as repeated.
    if (f->is_map()) {
      field += " map<" + TypeName(f->message_type()->map_key()) + "," +
               TypeName(f->message_type()->map_value()) + ">";
    } else {
      field += f->is_repeated() ? " repeated" : " singular";
    }
    if (f->has_presence()) field += " presence";
    if (f->has_optional_keyword()) field += " optional";
    // Null for the made-up oneof of an "optional" field, which keeps this in step with the oneof
    // lines above.
    if (const gp::OneofDescriptor* o = f->real_containing_oneof()) field += " oneof=" + o->name();
    if (f->options().deprecated()) field += " deprecated";
    gp::FieldDescriptorProto fp;
    f->CopyTo(&fp);
    // The word stands for options other than a lone deprecation: a deprecated field prints
    // "deprecated" and not "options", whatever else it sets.
    if (fp.has_options() && !f->options().deprecated()) field += " options";
    // Only a name that differs from the default is shown, so an explicit json_name equal to the
    // default leaves no trace.
    if (f->json_name() != DefaultJsonName(f->name())) field += " json=" + f->json_name();
    out->push_back(field);
  }
}

void EnumFacts(const gp::EnumDescriptor* e, std::vector<std::string>* out) {
  out->push_back("enum " + e->full_name() + " index " + Path(internal::providerrpc::IndexPath(e)));
  for (int i = 0; i < e->value_count(); ++i) {
    // One line per declared value in declaration order, so two names sharing a number both appear.
    out->push_back("value " + std::to_string(e->value(i)->number()) + " " + e->value(i)->name());
  }
}

void ServiceFacts(const gp::ServiceDescriptor* s, std::vector<std::string>* out) {
  out->push_back("service " + s->full_name() + " index " + std::to_string(s->index()));
  for (int i = 0; i < s->method_count(); ++i) {
    const gp::MethodDescriptor* m = s->method(i);
    // Client streaming is tested first, so "server-stream" means the server side alone streams.
    const char* kind = m->client_streaming()   ? (m->server_streaming() ? "bidi" : "client-stream")
                       : m->server_streaming() ? "server-stream"
                                               : "unary";
    out->push_back("rpc " + m->name() + " " + m->input_type()->full_name() + " " +
                   m->output_type()->full_name() + " " + kind);
  }
}

ModeResult RunProtoFacts(const CaseFile& file) {
  // Referencing one message of each file links its registration into the program.
  (void)ovplugin5::DynamicValue::descriptor();
  (void)ovplugin6::DynamicValue::descriptor();
  // The generated pool knows the files compiled into the program, found by the path they were
  // registered under; messages, enumerations and services are found by full name.
  const gp::DescriptorPool* pool = gp::DescriptorPool::generated_pool();
  std::vector<std::string> facts;
  for (const std::string& name : SectionLines(file.Find("input"))) {
    if (name.empty()) continue;
    // The first match wins. Messages, enumerations and services share one namespace within a pool,
    // so the order among those three does not affect the answer.
    if (const auto* f = pool->FindFileByName(name)) {
      FileFacts(f, &facts);
    } else if (const auto* m = pool->FindMessageTypeByName(name)) {
      MessageFacts(m, &facts);
    } else if (const auto* e = pool->FindEnumTypeByName(name)) {
      EnumFacts(e, &facts);
    } else if (const auto* s = pool->FindServiceByName(name)) {
      ServiceFacts(s, &facts);
    } else {
      // An unknown name becomes a fact and not a mode error, so the lines after it are still
      // answered.
      facts.push_back("not found " + name);
    }
  }
  ModeResult res;
  res.Outputs.emplace_back("facts", std::move(facts));
  return res;
}

const ModeTable kModes{{Mode{
    "proto-facts",
    "the registered descriptions of the provider protocol files: counts, index paths, fields, "
    "enumeration values and procedures of the named files, messages, enumerations and services",
    {"input"},
    {},
    {"facts"},
    RunProtoFacts}}};

}  // namespace
}  // namespace ovpolicy::casetest
