#include "policy/lang/constant_expression.h"

#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/node.h"
#include "vyr/vyrsyntax/walk.h"

namespace ovpolicy::policy::lang {
namespace {

// Finds a call of a function whose name the predicate accepts.
// Thread-safety: one walk at a time.
class CallFinder final : public vyr::vyrsyntax::Walker {
 public:
  explicit CallFinder(bool (*matches)(std::string_view)) : matches_(matches) {}
  vyr::Diagnostics Enter(const vyr::vyrsyntax::Node& node) override {
    if (found_) return {};
    const auto* call = vyr::vyrsyntax::NodeAs<vyr::vyrsyntax::FunctionCallExpr>(node);
    found_ = call != nullptr && matches_(call->Name);
    return {};
  }
  vyr::Diagnostics Exit(const vyr::vyrsyntax::Node&) override { return {}; }
  /// Whether such a call was walked.
  bool Found() const { return found_; }

 private:
  bool (*matches_)(std::string_view);
  bool found_ = false;
};

}  // namespace

bool CallsFunction(const vyr::vyrsyntax::Node& root, bool (*matches)(std::string_view name)) {
  CallFinder finder(matches);
  static_cast<void>(vyr::vyrsyntax::Walk(root, finder));  // the finder reports nothing
  return finder.Found();
}

bool IsConstantExpression(const vyr::Expression& expr) {
  const auto* native = dynamic_cast<const vyr::vyrsyntax::Expression*>(&expr);
  if (native == nullptr || !expr.Variables().empty()) return false;
  return !CallsFunction(*native, [](std::string_view) { return true; });
}

}  // namespace ovpolicy::policy::lang
