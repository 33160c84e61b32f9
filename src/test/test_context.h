// The state of one `test` run: the engine, the resolved schemas, the prepared test files and the
// functions of the policy plugins that the test files name.
#pragma once

// Thread-safety: one test context per `test` command, used by that command's thread only.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "meta/inputs/inputs.h"
#include "meta/streams/streams.h"
#include "policy/engine.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/framework.h"
#include "test/configs/test_file.h"
#include "types/evaluation_stage.h"
#include "validate/mock.h"
#include "validate/resolved_schemas.h"
#include "value/typed_value.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"
#include "vyr/eval_context.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::test {

class CaseLines;

/// Resource blocks by identity (the record's address) to one of their values.
using ResourceValues = std::map<const configs::Resource*, value::TypedValue>;

/// One test file made ready for its cases.
struct PreparedTestFile {
  /// The file-level inputs, each a value input; null when the file has no `inputs` block.
  std::shared_ptr<const policy::InputMap> Inputs;
  /// The file evaluation context: `local`, `data` and the plugin functions.
  std::shared_ptr<const vyr::EvalContext> EvalCtx;
  /// Every resource's `attrs` value: evaluated after preparation, fitted after preflight.
  ResourceValues ResourceAttrs;
  /// The fitted `prior_attrs` of every resource whose `prior_attrs` evaluated without error.
  ResourceValues PriorAttrs;
};

/// Test files by identity (the record's address) to their prepared form.
using PreparedFiles = std::map<const configs::TestFile*, std::shared_ptr<PreparedTestFile>>;

/// What `PrepareTestFile` gives: the prepared file (null on failure) and the diagnostics.
struct PrepareResult {
  std::shared_ptr<PreparedTestFile> File;
  vyr::Diagnostics Diags;
};

/// An evaluation context (possibly null) and the diagnostics of building it.
struct EvalContextResult {
  std::shared_ptr<const vyr::EvalContext> Ctx;
  vyr::Diagnostics Diags;
};

/// A fitted value and the diagnostics of fitting it.
struct MockResult {
  value::TypedValue Value;
  vyr::Diagnostics Diags;
};

/// The state of one test run.
struct TestContext {
  /// The policy engine, built with the command-line inputs.
  std::shared_ptr<const policy::Engine> Engine;
  /// The resolved provider schemas; null until the command stores them (or when no provider
  /// is declared).
  std::shared_ptr<const validate::ResolvedSchemas> Schemas;
  /// The files that passed preflight.
  PreparedFiles Prepared;
  /// The plugin function context, cached after the first listing without errors.
  std::shared_ptr<const vyr::EvalContext> PluginEvalCtx;
  /// The shared output streams (not owned; may be null in tests).
  meta::streams::Streams* Streams = nullptr;
  /// The shared file parser (not owned).
  vyr::vyrparse::Parser* Parser = nullptr;
  /// The running policy plugins of all test files, by plugin name.
  policy::runtime::PluginMap Plugins;
  /// The evaluation stage of the run.
  types::EvaluationStage EvaluationStage = types::EvaluationStage::Plan();
  /// The case lines for the formatter of `Streams`, made by the first file run (and again when
  /// that formatter is another).
  std::shared_ptr<const CaseLines> Lines;

  /// Prepares `file` and fits every resource's `attrs` and `prior_attrs` to the schemas; stores
  /// the prepared file in `prepared` when no error was found, and drops a stale entry otherwise.
  vyr::Diagnostics PreflightTestFile(const configs::TestFile& file);

  /// Evaluates the locals, file inputs, data blocks and resource `attrs` of `file`.
  PrepareResult PrepareTestFile(const configs::TestFile& file);

  /// The context of the plugin functions, each named "plugin::P::F"; null with diagnostics
  /// when a listing failed (nothing is cached then).
  EvalContextResult BuildPluginEvalContext();

  /// Fits `v` (the value of `attr`, or of no attribute) of resource `r` to the schemas; the
  /// diagnostics point into `attr`'s expression, or at the type label without one.
  MockResult PrepareResourceMock(const configs::Resource& r, const vyr::Attribute* attr,
                                 const value::TypedValue& v, const vyr::EvalContext* ctx) const;
  /// `PrepareResourceMock` with the context asked of `ctx` only when a diagnostic is to point
  /// into `attr`'s expression.
  MockResult PrepareResourceMock(const configs::Resource& r, const vyr::Attribute* attr,
                                 const value::TypedValue& v,
                                 const std::function<const vyr::EvalContext*()>& ctx) const;

 private:
  // `PrepareResourceMock` with the schemas of `r`'s type looked up already.
  static MockResult PlaceMock(const validate::ResourceMockSchema& schema,
                              const configs::Resource& r, const vyr::Attribute* attr,
                              const value::TypedValue& v,
                              const std::function<const vyr::EvalContext*()>& ctx);
};

/// What `NewTestContext` gives: the context (null when the engine could not be built) and the
/// diagnostics of the inputs and of building the engine.
struct NewTestContextResult {
  std::unique_ptr<TestContext> Context;
  vyr::Diagnostics Diags;
};

/// Converts the command-line inputs (reading input files and `env` entries "NAME=VALUE" through
/// `parser`), builds the engine from `policyFiles` with them, and makes the test context.
NewTestContextResult NewTestContext(vyr::vyrparse::Parser& parser,
                                    const policy::runtime::framework::FileMap& policyFiles,
                                    const meta::inputs::Inputs& inputs,
                                    std::span<const std::string> env,
                                    policy::runtime::PluginMap plugins,
                                    meta::streams::Streams* streams, types::EvaluationStage stage);

}  // namespace ovpolicy::test
