#include "policy/lang/constant_expression.h"

#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::lang {
namespace {

// Finds a function call.
// Thread-safety: one walk at a time.
class CallFinder final : public vyr::vyrsyntax::Walker {
 public:
  vyr::Diagnostics Enter(const vyr::vyrsyntax::Node& node) override {
    found_ = found_ || dynamic_cast<const vyr::vyrsyntax::FunctionCallExpr*>(&node) != nullptr;
    return {};
  }
  vyr::Diagnostics Exit(const vyr::vyrsyntax::Node&) override { return {}; }
  /// Whether a call was walked.
  bool Found() const { return found_; }

 private:
  bool found_ = false;
};

}  // namespace

bool IsConstantExpression(const vyr::Expression& expr) {
  const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(&expr);
  if (native == nullptr || !expr.Variables().empty()) return false;
  CallFinder finder;
  static_cast<void>(vyr::vyrsyntax::Walk(*native, finder));  // the finder reports nothing
  return !finder.Found();
}

}  // namespace ovpolicy::policy::lang
