/*
 * Answers resource and data-source lookups in a trial evaluation with unknown values, so
 * expressions can be type-checked without real data. The schema-backed callbacks log the type
 * name, check the filter with CheckTypeFilter and wrap the schema type it returns in an unknown
 * value, while the dynamic ones skip all checks.
 */
#include "policy/schemavalidate/callbacks.h"

#include <string>

#include "policy/diagnostics/format.h"
#include "value/convert.h"
#include "value/value.h"

namespace ovpolicy::policy::schemavalidate {

using value::TypedValue;
using value::ValueType;

value::Expected<ValueType, errors::Error> CheckTypeFilter(const TypeMap& types,
                                                          std::string_view kind,
                                                          std::string_view typeName,
                                                          const TypedValue& filter) {
  const std::string k(kind);
  const std::string name(typeName);
  auto it = types.find(typeName);
  if (it == types.end()) return errors::Error(diagnostics::Sprintf("unknown %s type %q", k, name));
  // The test for the invalid value comes first, before the type is asked for. A map fails as well,
  // because only an object type lists its attributes by name.
  if (filter.IsNoValue() || filter.IsNull() || !filter.Type().IsObject()) {
    return errors::Error(diagnostics::Sprintf("filters for %s type %q must be an object", k, name));
  }
  const ValueType& schema = it->second;
  // Object attributes are kept in byte order of their names.
  for (const auto& attr : filter.Type().Attributes()) {
    const ValueType* want = schema.AttributeType(attr.Name);
    if (want == nullptr) {
      return errors::Error(
          diagnostics::Sprintf("%s type %q has no attribute %q", k, name, attr.Name));
    }
    // Only the success of the conversion matters, and the converted value is discarded. For a
    // number attribute the string "12" passes and "ten" fails with the converter's text.
    auto converted = value::Convert(filter.GetAttr(attr.Name), *want);
    if (!converted) {
      return errors::Error(diagnostics::Sprintf("%s type %q attribute %q: %s", k, name, attr.Name,
                                                converted.error().Text()));
    }
  }
  return schema;
}

lang::Callbacks SchemaCallbacks(const ProviderSchema& schema, LookupLog* log) {
  lang::Callbacks cb;
  cb.GetResources = [&schema, log](
                        const trace::Context&, std::string_view typeName,
                        const TypedValue& filter) -> value::Expected<TypedValue, errors::Error> {
    // Logging comes before the check, so a lookup that is then rejected is still recorded.
    if (log != nullptr) log->Resource(typeName);
    auto t = CheckTypeFilter(schema.Resources, "resource", typeName, filter);
    if (!t) return t.error();
    return value::UnknownVal(ValueType::List(t.value()));
  };
  cb.GetDataSource = [&schema, log](
                         const trace::Context&, std::string_view typeName,
                         const TypedValue& filter) -> value::Expected<TypedValue, errors::Error> {
    if (log != nullptr) log->DataSource(typeName);
    auto t = CheckTypeFilter(schema.DataSources, "data source", typeName, filter);
    if (!t) return t.error();
    // A data source gives a single value of its type, where a resource lookup gives a list.
    return value::UnknownVal(t.value());
  };
  // Without a log this callback stays unset.
  if (log != nullptr) cb.HttpRequestSent = [log] { log->HttpRequest(); };
  return cb;
}

lang::Callbacks DynamicCallbacks() {
  auto unknown = [](const trace::Context&, std::string_view,
                    const TypedValue&) -> value::Expected<TypedValue, errors::Error> {
    return value::DynamicVal();
  };
  lang::Callbacks cb;
  cb.GetResources = unknown;
  cb.GetDataSource = unknown;
  return cb;
}

}  // namespace ovpolicy::policy::schemavalidate
