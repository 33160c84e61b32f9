// The shared pieces of the body-check modes: step words and schemas written in case files.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/casefile.h"
#include "casetest/mode.h"
#include "casetest/script.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::casetest {

/// Reads the schema items after a step's keyword (`words[0]`): `name` (an optional attribute),
/// `name!` (a required one), `type{}` or `type{a,b}` (a block type with its label names).
/// Returns false with `error` set on a malformed item.
bool ParseStepSchema(const std::vector<std::string>& words, vyr::BodySchema& schema,
                     std::string& error);

/// Appends the lines of `FormatDiagnostics(diags)`, each indented by two spaces.
void AddIndentedDiagnostics(std::vector<std::string>& out, const vyr::Diagnostics& diags);

/// What a body-check mode prints for the steps' results and how it enters a block.
struct BodyStepHooks {
  /// Appends the lines for the attributes of a `just` step.
  std::function<void(std::vector<std::string>& out, const vyr::Attributes& attrs)> AddAttributes;
  /// Appends the lines for the content of a `partial` or `content` step.
  std::function<void(std::vector<std::string>& out, const vyr::BodyContent& content)> AddContent;
  /// The body that `enter N` moves to, given the current body and the blocks of the last
  /// `partial` or `content` step; null with `error` set when there is no such block.
  std::function<vyr::BodyPtr(const vyr::Body& current, const vyr::Blocks& lastBlocks, std::size_t n,
                             std::string& error)>
      EnterBlock;
  /// Whether the step `root` (back to the file's root body) is allowed.
  bool RootStep = false;
};

/// The lines of a run of body-check steps, or the first problem with them.
struct BodyStepsResult {
  std::vector<std::string> Lines;
  std::optional<std::string> Error;  // prefixed `mode "NAME": `
};

/// Runs the steps of a `steps` section, one per line, on the "current body" (at first the
/// file's root body), echoing each step line before its result:
///   partial ITEM...   PartialContent; the rest becomes the current body
///   content ITEM...   Content
///   just              JustAttributes
///   missing           MissingItemRange
///   enter N           the body of block N, as `hooks.EnterBlock` picks it
///   context OFFSET    ContextString of the file's navigation at a byte offset
///   root              the file's root body again (only with `hooks.RootStep`)
/// ITEM is as ParseStepSchema reads it; `mode` names the mode in errors.
BodyStepsResult RunBodySteps(std::string_view mode, const std::string& steps, const vyr::File& file,
                             const BodyStepHooks& hooks);

/// The result of a body-check mode on the parsed `file`: the lines of RunBodySteps over the
/// case's `steps` section as output `content`, then `parseDiags` as output `diagnostics`.
ModeResult RunBodyStepsMode(std::string_view mode, const CaseFile& cases, const vyr::File& file,
                            const vyr::Diagnostics& parseDiags, const BodyStepHooks& hooks);

}  // namespace ovpolicy::casetest
