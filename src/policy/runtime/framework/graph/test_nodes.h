// Node implementations for the graph tests, built from functions.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/runtime/framework/graph/graph.h"

// Thread-safety: the nodes are safe to share when the functions they are built from are.
namespace ovpolicy::policy::runtime::framework::graph::testing {

/// The node data of the tests: a text that shows which data a node received.
using TestData = std::shared_ptr<const std::string>;
using TestGraph = Graph<TestData>;
using ExecuteFn =
    std::function<std::optional<errors::Error>(const trace::Context&, const TestData&)>;
using ExpandFn = std::function<Expansion<TestData>(const trace::Context&, const TestData&)>;

/// A node that only executes.
class ExecNode final : public ExecutableGraphNode<TestData> {
 public:
  explicit ExecNode(ExecuteFn fn) : fn_(std::move(fn)) {}
  std::string_view Kind() const override { return "exec"; }
  std::optional<errors::Error> Execute(const trace::Context& c, const TestData& d) const override {
    return fn_(c, d);
  }

 private:
  ExecuteFn fn_;
};

/// A node that expands, then executes, and names its spans.
class FullNode final : public ExecutableGraphNode<TestData>,
                       public ExpandableGraphNode<TestData>,
                       public SpannableGraphNode {
 public:
  FullNode(ExpandFn expand, ExecuteFn exec, std::vector<trace::Attribute> attrs = {},
           std::string suffix = "")
      : expand_(std::move(expand)),
        exec_(std::move(exec)),
        attrs_(std::move(attrs)),
        suffix_(std::move(suffix)) {}
  std::string_view Kind() const override { return "full"; }
  Expansion<TestData> Expand(const trace::Context& c, const TestData& d) const override {
    return expand_(c, d);
  }
  std::optional<errors::Error> Execute(const trace::Context& c, const TestData& d) const override {
    return exec_(c, d);
  }
  std::vector<trace::Attribute> SpanAttributes() const override { return attrs_; }
  std::string SpanNameSuffix() const override { return suffix_; }

 private:
  ExpandFn expand_;
  ExecuteFn exec_;
  std::vector<trace::Attribute> attrs_;
  std::string suffix_;
};

/// An executable node that does nothing.
inline GraphNodePtr Noop() {
  return std::make_shared<ExecNode>(
      [](const trace::Context&, const TestData&) { return std::optional<errors::Error>(); });
}

/// Returns `prefix` followed by `i` in decimal.
inline std::string Numbered(std::string_view prefix, long i) {
  std::string out(prefix);
  out += std::to_string(i);
  return out;
}

/// Data holding `text`.
inline TestData Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace ovpolicy::policy::runtime::framework::graph::testing
