/*
 * Turns text into a stage by exact comparison, without trimming or case folding, and quotes
 * rejected text in the error.
 */
#include "types/evaluation_stage.h"

namespace ovpolicy::types {

errors::Result<EvaluationStage> NewEvaluationStage(std::string_view text) {
  if (text.empty() || text == "plan") return EvaluationStage::Plan();
  if (text == "setup") return EvaluationStage::Setup();
  return errors::Error("invalid evaluation stage: " + std::string(text));
}

}  // namespace ovpolicy::types
