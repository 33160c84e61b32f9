/*
 * Pins the wording of graph error texts and the way keys are shortened inside them. The first two
 * tests use the default naming, which cuts a key at its first colon. The third passes a namer that
 * knows the paths, and the last tests that namer by itself. Expected texts are compared whole, so
 * a change of wording in the handler has to be made here too.
 */
#include "policy/runtime/framework/error_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "policy/runtime/framework/key_names.h"

namespace ovpolicy::policy::runtime::framework {
namespace {

using graph::CyclicDependencyError;
using graph::NodeAlreadyExistsError;
using graph::NodeNotFoundError;

TEST(ErrorHandlerTest, GraphErrorTable) {
  const ErrorHandler handler;
  struct Case {
    graph::GraphError err;
    // Compared as a whole, so a row fails if either the summary or the detail differs.
    GraphErrorText want;
  };
  // A cycle's path ends with the key it began with: a node that depends on itself has two entries,
  // a loop of three nodes has four.
  const std::vector<Case> cases = {
      {NodeAlreadyExistsError{"pols/a.policy.vyr:resource_policy.t.n"},
       {"Duplicate Definition",
        "The resource \"resource_policy.t.n\" is already defined. Please ensure each resource "
        "has a unique name."}},
      {CyclicDependencyError{{"dir:local.x", "dir:local.x"}},
       {"Circular Dependency",
        "Circular dependency detected: local.x -> local.x. Please review your policy "
        "dependencies."}},
      {CyclicDependencyError{{"d:local.a", "d:local.b", "d:local.c", "d:local.a"}},
       {"Circular Dependency",
        "Circular dependency detected: local.a -> local.b -> local.c -> local.a. Please review "
        "your policy dependencies."}},
      {NodeNotFoundError{"dir:input.region"},
       {"Undefined Reference",
        "The reference \"input.region\" is not defined. Please check your policy "
        "configuration."}},
      // A key without a colon is named whole; %q escapes what it must.
      {NodeNotFoundError{"we\"ird\n"},
       {"Undefined Reference",
        "The reference \"we\\\"ird\\n\" is not defined. Please check your policy "
        "configuration."}},
  };
  for (const Case& c : cases) {
    // Names the error in a failure message, since the rows have no names of their own.
    SCOPED_TRACE(graph::ErrorText(c.err));
    EXPECT_EQ(handler.HandleGraphError(c.err), c.want);
    // The keys play no part for the graph's own errors.
    const std::array<std::string_view, 2> keys{"x:local.p", "x:local.q"};
    // "local.p" and "local.q" occur in no expected text, so a handler that named them would fail
    // here.
    EXPECT_EQ(handler.HandleGraphError(c.err, keys), c.want);
  }
}

TEST(ErrorHandlerTest, OtherErrorsByNumberOfKeys) {
  const ErrorHandler handler;
  // The message has a colon of its own, which shows that the shortening applies to keys and leaves
  // the message whole.
  const errors::Error err("boom: it broke");
  const std::array<std::string_view, 3> keys{"dir:local.a", "dir:local.b", "dir:local.c"};

  EXPECT_EQ(handler.HandleGraphError(err),
            (GraphErrorText{"Graph Error", "Graph operation failed: boom: it broke"}));
  // One key is still too few to name a dependency, so the text is the same as with none.
  EXPECT_EQ(handler.HandleGraphError(err, std::span(keys).first(1)),
            (GraphErrorText{"Graph Error", "Graph operation failed: boom: it broke"}));
  const GraphErrorText two{
      "Dependency Error",
      "Could not establish dependency between \"local.a\" and \"local.b\": boom: it broke"};
  // Two keys are the smallest number that gives the dependency text.
  EXPECT_EQ(handler.HandleGraphError(err, std::span(keys).first(2)), two);
  // The third key changes nothing: "local.c" is not in the expected text.
  EXPECT_EQ(handler.HandleGraphError(err, keys), two);
}

TEST(ErrorHandlerTest, FriendlyNameFunctionNamesEveryKey) {
  const ErrorHandler handler;
  // A directory that holds ":" itself: cutting at the first ":" would name "b:input.x".
  const KeyNamer namer({"/x/a:b", "/x/a:b/p.policy.vyr"});
  const FriendlyNameFunc friendly = namer;

  EXPECT_EQ(handler.HandleGraphError(NodeNotFoundError{"/x/a:b:input.x"}).Detail,
            "The reference \"b:input.x\" is not defined. Please check your policy "
            "configuration.");
  // The namer removes the known directory "/x/a:b" and the colon after it, which leaves "input.x".
  // The empty braces stand for no keys, to reach the third parameter.
  EXPECT_EQ(handler.HandleGraphError(NodeNotFoundError{"/x/a:b:input.x"}, {}, friendly).Detail,
            "The reference \"input.x\" is not defined. Please check your policy configuration.");
  // In this key the directory "/x/a:b" is followed by a slash and not a colon, so the file's path
  // is the one that is cut off.
  EXPECT_EQ(
      handler.HandleGraphError(NodeAlreadyExistsError{"/x/a:b/p.policy.vyr:local.v"}, {}, friendly)
          .Detail,
      "The resource \"local.v\" is already defined. Please ensure each resource has a "
      "unique name.");
  // Each step of the cycle is named separately, the repeated last one included.
  EXPECT_EQ(handler
                .HandleGraphError(
                    CyclicDependencyError{{"/x/a:b:local.a", "/x/a:b:local.b", "/x/a:b:local.a"}},
                    {}, friendly)
                .Detail,
            "Circular dependency detected: local.a -> local.b -> local.a. Please review your "
            "policy dependencies.");
  // The overload for other errors has to use the same naming function, here for both keys.
  const std::array<std::string_view, 2> keys{"/x/a:b:local.a", "/x/a:b:local.b"};
  EXPECT_EQ(handler.HandleGraphError(errors::Error("no"), keys, friendly).Detail,
            "Could not establish dependency between \"local.a\" and \"local.b\": no");
}

TEST(KeyNamerTest, LongestKnownPathWins) {
  // The paths are given out of length order, so the longest match cannot come from the order of
  // the list.
  const KeyNamer namer({"pols", "pols/a:b.policy.vyr", "pols/a", ""});
  struct Case {
    std::string_view key;
    std::string want;
  };
  // In the second row both "pols/a" and the longer file path are followed by a colon. Taking the
  // shorter one would leave "b.policy.vyr:resource_policy.t.n".
  const std::vector<Case> cases = {
      {"pols:input.x", "input.x"},
      {"pols/a:b.policy.vyr:resource_policy.t.n", "resource_policy.t.n"},
      {"pols/a:local.v", "local.v"},                              // not cut inside the longer path
      {"pols/a:b.policy.vyrx:local.v", "b.policy.vyrx:local.v"},  // "pols/a" + ":"
      {"other/dir:input.y", "input.y"},  // unknown path: cut at the first ":"
      {"a:b:c", "b:c"},
      {"plain", "plain"},
      {":input.z", "input.z"},  // the empty directory
      {"pols", "pols"},         // a path alone is no prefix
  };
  // The key is printed on a mismatch, and the remaining rows still run.
  for (const Case& c : cases) EXPECT_EQ(namer(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework
