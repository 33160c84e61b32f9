// Fuzz target: a native-syntax configuration file, its attribute checks and the value of every
// attribute at every block level.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_context.h"
#include "vyr/vyrsyntax/body_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace vs = ovpolicy::vyr::vyrsyntax;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  vs::ConfigResult parsed = vs::ParseConfig(src, "fuzz.vyr", ovpolicy::vyr::kInitialPos);
  if (!parsed.NativeBody) return 0;
  const ovpolicy::vyr::EvalContext* ctx = ovpolicy::fuzz::FuzzContext();

  // The generic check on the top level; blocks there are reported, not evaluated.
  (void)parsed.NativeBody->JustAttributes();

  // Blocks nest as deep as the parser allows: walk them with a work list, not recursion.
  std::vector<const vs::Body*> todo{parsed.NativeBody.get()};
  while (!todo.empty()) {
    const vs::Body* body = todo.back();
    todo.pop_back();
    for (const auto& [name, attr] : body->Attributes.Items) (void)attr->Expr->Value(ctx);
    for (const auto& block : body->Blocks.Items) todo.push_back(block->Body.get());
  }
  return 0;
}
