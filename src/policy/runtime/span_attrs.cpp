/*
 * Builds span attributes for a source position or an evaluated value, each named by the caller's
 * prefix plus a fixed suffix; of a value it records the type and a state or length, not the
 * contents.
 */
#include "policy/runtime/span_attrs.h"

#include <cstdint>
#include <string>

#include "policy/runtime/context.h"

namespace ovpolicy::policy::runtime {
namespace {

std::string Key(std::string_view prefix, std::string_view suffix) {
  std::string k(prefix);
  k += suffix;
  return k;
}

}  // namespace

std::vector<trace::Attribute> SourceLocationAttrs(std::string_view prefix,
                                                  const vyr::Range& range) {
  return {{Key(prefix, ".file"), range.Filename.Str()},
          {Key(prefix, ".line"), static_cast<std::int64_t>(range.Start.Line)},
          {Key(prefix, ".column"), static_cast<std::int64_t>(range.Start.Column)}};
}

std::vector<trace::Attribute> ValueResultAttrs(std::string_view prefix,
                                               const value::TypedValue& v) {
  // Returns before `Type()` is asked of an invalid value.
  if (IsInvalid(v)) return {{Key(prefix, ".nil"), true}};
  std::vector<trace::Attribute> out{{Key(prefix, ".type"), v.Type().FriendlyName()}};
  // The order matters: null, unknown and marked values are sorted out before a length is read, so
  // a marked string reports its mark but not its length.
  if (v.IsNull()) {
    out.push_back({Key(prefix, ".null"), true});
  } else if (!v.IsKnown()) {
    out.push_back({Key(prefix, ".unknown"), true});
  } else if (v.IsMarked()) {
    out.push_back({Key(prefix, ".marked"), true});
  } else if (v.Type() == value::ValueType::String()) {
    out.push_back({Key(prefix, ".length"), static_cast<std::int64_t>(v.AsString().size())});
  } else if (v.Type().IsCollection() || v.Type().IsTuple() || v.Type().IsObject()) {
    out.push_back({Key(prefix, ".length"), static_cast<std::int64_t>(v.LengthInt())});
  }
  return out;
}

}  // namespace ovpolicy::policy::runtime
