// The evaluation stage: the phase of the run that the working commands check policies for.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"

namespace ovpolicy::types {

/// The phase of the run: "plan" (the default) or "setup".
class EvaluationStage {
 public:
  /// The stage "plan".
  static EvaluationStage Plan() { return EvaluationStage("plan"); }
  /// The stage "setup".
  static EvaluationStage Setup() { return EvaluationStage("setup"); }

  /// The stage's text.
  const std::string& String() const { return text_; }
  /// Equality of the texts.
  bool operator==(const EvaluationStage&) const = default;

 private:
  explicit EvaluationStage(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

/// The stage named by `text`: "" and "plan" give plan, "setup" gives setup; any other text (also
/// in another case) is the error "invalid evaluation stage: TEXT".
errors::Result<EvaluationStage> NewEvaluationStage(std::string_view text);

}  // namespace ovpolicy::types
