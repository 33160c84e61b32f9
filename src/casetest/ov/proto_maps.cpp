/*
 * Scans protobuf text for identifiers that match the name of a map field reachable from a message
 * type. The names are gathered first by walking the descriptors, then the text is split just far
 * enough to skip strings and comments. Matching is by name alone, so a field of the same name that
 * is no map also counts.
 */
#include "casetest/ov/proto_maps.h"

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace ovpolicy::casetest {
namespace {

namespace pb = google::protobuf;

// The names of the map fields of `type` and of every message type within it.
std::set<std::string, std::less<>> MapFieldNames(const pb::Descriptor& type) {
  std::set<std::string, std::less<>> names;
  // Message types can contain themselves; without this set the walk would not end.
  std::set<const pb::Descriptor*> seen{&type};
  std::vector<const pb::Descriptor*> pending{&type};
  while (!pending.empty()) {
    const pb::Descriptor* d = pending.back();
    pending.pop_back();
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      if (f->is_map()) names.insert(f->name());
      const pb::Descriptor* inner = f->message_type();
      if (inner != nullptr && seen.insert(inner).second) pending.push_back(inner);
    }
  }
  return names;
}

bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

bool NamesMapField(const pb::Descriptor& type, std::string_view text) {
  const auto names = MapFieldNames(type);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        // Steps over the escaped character, so \" does not close the string.
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (IdentChar(c)) {
      // Takes the whole identifier, so "a_fields" does not match "fields".
      const std::size_t start = i;
      while (i < text.size() && IdentChar(text[i])) ++i;
      if (names.contains(text.substr(start, i - start))) return true;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace ovpolicy::casetest
