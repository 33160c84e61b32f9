#include "vyr/vyrdecode/decode_body.h"

#include <utility>

#include "value/error.h"
#include "vyr/vyrdecode/record.h"

namespace ovpolicy::vyr::vyrdecode::detail {

CheckedContent CheckBody(const vyr::Body& body, const vyr::BodySchema& schema, bool partial) {
  if (partial) {
    vyr::PartialContentResult r = body.PartialContent(schema);
    return CheckedContent{std::move(r.Content), std::move(r.Remain), std::move(r.Diags)};
  }
  vyr::ContentResult r = body.Content(schema);
  return CheckedContent{std::move(r.Content), nullptr, std::move(r.Diags)};
}

vyr::DiagnosticPtr DuplicateBlock(const std::string& type, const vyr::Block& first,
                                  const vyr::Block& second) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Duplicate " + type + " block",
                             "Only one " + type + " block is allowed. Another was defined at " +
                                 first.DefRange.String() + ".",
                             second.DefRange);
}

vyr::DiagnosticPtr BlockTooDeep(const vyr::Block& block) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Nesting too deep",
                             "This " + block.Type +
                                 " block is nested too deeply to be decoded. Split this construct "
                                 "into smaller parts.",
                             block.DefRange);
}

vyr::DiagnosticPtr MissingBlock(const std::string& type, const vyr::Range& missing) {
  return vyr::MakeDiagnostic(vyr::DiagError, "Missing " + type + " block",
                             "A " + type + " block is required.", missing);
}

std::map<std::string, vyr::Blocks> GroupBlocks(const vyr::Blocks& blocks) {
  std::map<std::string, vyr::Blocks> byType;
  for (const auto& b : blocks) byType[b->Type].push_back(b);
  return byType;
}

vyr::ExpressionPtr MissingExpression(const vyr::Range& missing) {
  return vyr::StaticExpr(value::NullVal(value::ValueType::Dynamic()), missing);
}

void DuplicateSingleField(const char* tag) {
  throw value::MisuseError(std::string("only one '") + tag + "' tag is permitted");
}

}  // namespace ovpolicy::vyr::vyrdecode::detail
