// The preparation framework: parsers and validators that turn policy files into one graph.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/graph/graph.h"
#include "policy/runtime/framework/parser.h"
#include "policy/runtime/framework/validator.h"
#include "trace/context.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: one thread prepares; the graph it makes is then shared.
namespace ovpolicy::policy::runtime::framework {

/// What `Prepare` gives back: the graph (null when parsing or validation failed) and every
/// diagnostic. Errors in building the graph do not withhold it; the caller decides by `Diags`.
template <class D>
struct PrepareResult {
  std::shared_ptr<graph::Graph<D>> Graph;
  vyr::Diagnostics Diags;
};

/// Parsers, run in order on every file's body, fill `Data` and make graph nodes; validators
/// then check `Data`; `Prepare` joins the nodes into one graph.
template <class T, class D>
struct Framework {
  /// The record that the parsers fill and the validators check.
  T Data{};
  /// The parsers, in the order in which they run on each file.
  std::vector<std::shared_ptr<Parser<T, D>>> Parsers;
  /// The validators, in the order in which they run.
  std::vector<std::shared_ptr<Validator<T>>> Validators;

  /// Lets every parser read ahead (`Parser::ReadAhead`), runs the parsers over `files` (by
  /// path), then the validators, and builds the graph of all
  /// nodes made, in byte order of keys. Nothing is built when a parser or validator reported an
  /// error. A key made twice keeps its first node: the later one gets "Duplicate Definition".
  /// A reference to a missing key or an edge that would close a cycle is an error at the
  /// `Source` of the node that declared the edge. A file without a parsed body is skipped.
  PrepareResult<D> Prepare(const trace::Context& ctx, const FileMap& files);
};

}  // namespace ovpolicy::policy::runtime::framework

#include "policy/runtime/framework/prepare_impl.h"  // IWYU pragma: export
