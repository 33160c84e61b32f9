// Mode provider-schema: a provider's schema response in protobuf text format, converted into
// value types as a schema request's answer is.
#include <google/protobuf/text_format.h>

#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/ov/proto_maps.h"
#include "casetest/value_print.h"
#include "internal/schemaconvert/schema_convert.h"
#include "platform/sanitizers.h"

namespace ovpolicy::casetest {
namespace {

namespace schemaconvert = internal::schemaconvert;

std::vector<std::string> SchemaLines(const errors::Result<schemaconvert::SharedSchema>& got) {
  // A failed conversion is an ordinary output line that a case can expect, and it replaces the
  // whole listing.
  if (!got.ok()) return {"error: " + got.error().Message()};
  const schemaconvert::ProviderSchema& s = *got.value();
  std::vector<std::string> out{"provider " + FormatType(s.Provider)};
  for (const auto& [name, t] : s.Resources) out.push_back("resource " + name + " " + FormatType(t));
  for (const auto& [name, t] : s.DataSources) out.push_back("data " + name + " " + FormatType(t));
  return out;
}

// Response and convert must belong to the same protocol version, as the converter is handed a
// pointer to the parsed Response.
template <class Response, class Convert>
ModeResult Run(const std::string& text, const Convert& convert) {
  ModeResult res;
  // Decided before parsing, because the text parser fills fields through reflection; the case is
  // then skipped and not failed.
  if (!platform::kProtobufMapReflection && NamesMapField(*Response::descriptor(), text)) {
    res.Skip = platform::kNoProtobufMapReflection;
    return res;
  }
  Response resp;
  google::protobuf::TextFormat::Parser parser;
  // Unreadable text ends the case with a mode error, unlike a conversion error, which SchemaLines
  // prints as output.
  if (!parser.ParseFromString(text, &resp))
    return ModeError("input is no schema response in text format");
  res.Outputs.emplace_back("schema", SchemaLines(convert(&resp)));
  return res;
}

ModeResult RunProviderSchema(const CaseFile& file) {
  // Protocol 5 applies when no argument is given.
  int version = 5;
  if (auto err = ParseArgs(file, {Set("version=5", version, 5), Set("version=6", version, 6)})) {
    return ModeError(*err);
  }
  // The pointer is used directly, so the input section has to be present by this point.
  const std::string& input = file.Find("input")->Content;
  if (version == 6) {
    return Run<::ovplugin6::GetProviderSchema::Response>(input,
                                                         schemaconvert::SchemaFromV6Response);
  }
  return Run<::ovplugin5::GetProviderSchema::Response>(input, schemaconvert::SchemaFromV5Response);
}

const ModeTable kModes{{Mode{
    "provider-schema",
    "a schema response of provider protocol 5 or 6 in text format, converted; args: [version=5|6]",
    {"input"},
    {},
    {"schema"},
    RunProviderSchema}}};

}  // namespace
}  // namespace ovpolicy::casetest
