// Fuzz target: the input as a native expression and as a template: parse, the variables it
// refers to, its one-line dump, and its value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_context.h"
#include "vyr/vyrsyntax/dump.h"
#include "vyr/vyrsyntax/parse.h"
#include "vyr/vyrsyntax/walk.h"

namespace vs = ovpolicy::vyr::vyrsyntax;

namespace {

void Exercise(const vs::ExpressionResult& parsed) {
  if (!parsed.Expr) return;
  (void)vs::Variables(*parsed.Expr);
  (void)vs::DumpExpression(*parsed.Expr);
  (void)parsed.Expr->Value(ovpolicy::fuzz::FuzzContext());
  (void)parsed.Expr->Value(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  Exercise(vs::ParseExpression(src, "fuzz.vyr", ovpolicy::vyr::kInitialPos));
  Exercise(vs::ParseTemplate(src, "fuzz.vyr", ovpolicy::vyr::kInitialPos));
  return 0;
}
