/*
 * Runs Prepare on small sources and checks the graph, the diagnostics and the trace spans that
 * come back. Two test parsers share the work as a chain: each takes its own block type from the
 * body and hands on the rest, and both write into one Record that the test validators read
 * afterwards. Fixture ties these together: files are parsed and added first, then Run prepares
 * them all. Two further tests call the sorting and key lookup helpers directly, and one uses a
 * parser with fixed nodes to reach cases that the source text of the other parsers cannot express.
 */
#include "policy/runtime/framework/framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/recording_tracer.h"
#include "trace/span.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::policy::runtime::framework {
namespace {

using Data = int;
using Edges = std::vector<std::pair<std::string, std::string>>;
using Keys = std::vector<std::string>;

// What the test parsers record and the test validator reads.
struct Record {
  std::vector<std::string> inputs;  // every input key declared, in parse order
  std::vector<std::string> calls;   // "PARSER FILE" per parser call, in order
};

// A node implementation that names where it was made, so a test can tell two apart.
class TestNode final : public graph::GraphNode {
 public:
  explicit TestNode(std::string origin) : origin(std::move(origin)) {}
  std::string_view Kind() const override { return "test"; }
  const std::string origin;
};

// Tells three outcomes apart: no node under the key gives "<missing>", an implementation that is
// null or of another type gives "<other>", and a TestNode gives its source range as text.
std::string OriginOf(const graph::Graph<Data>& g, std::string_view key) {
  auto impl = g.NodeImpl(key);
  if (!impl) return "<missing>";
  auto* node = dynamic_cast<const TestNode*>(impl->get());
  return node ? node->origin : "<other>";
}

// Takes `input "NAME" {}` blocks: one node DIR:input.NAME each.
class InputParser final : public Parser<Record, Data> {
 public:
  // Uses PartialContent rather than a full read, so that blocks of other types stay in Remain for
  // the parser that follows instead of being errors here.
  ParseResult<Data> Parse(const trace::Context& ctx, const File& file, Record& data,
                          const vyr::BodyPtr& body) override {
    // The span current during the call is kept so that the Spans test can match each call to the
    // span opened for it.
    seenSpans.push_back(ctx.CurrentSpan());
    data.calls.push_back("input " + file.Path);
    auto part = body->PartialContent(vyr::BodySchema{{}, {{"input", {"name"}}}});
    ParseResult<Data> res;
    res.Remain = part.Remain;
    res.Diags = part.Diags;
    for (const auto& block : part.Content->Blocks) {
      // The directory prefix keeps equal names in different policy sets apart: directory "pols"
      // and label "region" give "pols:input.region".
      std::string key = file.PolicySetDirPath + ":input." + block->Labels[0];
      data.inputs.push_back(key);
      // An input has neither parents nor children of its own; edges to it are declared by the
      // locals that read it. The block's range serves both as the origin text and as the place for
      // diagnostics.
      res.Nodes.emplace_back(
          key, Node<Data>{
                   std::make_shared<TestNode>(block->DefRange.String()), {}, {}, block->DefRange});
    }
    return res;
  }
  std::string_view TypeName() const override { return "InputParser"; }
  std::vector<trace::SpanId> seenSpans;
};

// Takes `locals { NAME = EXPR }` blocks: one node DIR:local.NAME per attribute, depending on
// every input.X and local.X that its expression reads.
class LocalParser final : public Parser<Record, Data> {
 public:
  // Turns attributes into nodes and the variables of their expressions into parent keys. Whether a
  // parent exists is not checked here, because it may be declared in a file parsed later; Prepare
  // settles that once all nodes are known.
  ParseResult<Data> Parse(const trace::Context& ctx, const File& file, Record& data,
                          const vyr::BodyPtr& body) override {
    seenSpans.push_back(ctx.CurrentSpan());
    data.calls.push_back("locals " + file.Path);
    auto part = body->PartialContent(vyr::BodySchema{{}, {{"locals", {}}}});
    ParseResult<Data> res;
    res.Remain = part.Remain;
    res.Diags = part.Diags;
    for (const auto& block : part.Content->Blocks) {
      auto attrs = block->Body->JustAttributes();
      // A nested block inside locals is reported here as an error of this parser, which the
      // "parser error" case of the Spans test relies on.
      res.Diags.Extend(attrs.Diags);
      for (const auto& [name, attr] : attrs.Attributes) {
        Node<Data> node{std::make_shared<TestNode>(attr->Range.String()), {}, {}, attr->Range};
        for (const vyr::Traversal& t : attr->Expr->Variables()) {
          // A bare root such as input, or one followed by something other than an attribute step,
          // names no node and adds no parent. For input.region the step is "region".
          const auto* step = t.size() > 1 ? t[1].AsAttr() : nullptr;
          if (step != nullptr && (t.RootName() == "input" || t.RootName() == "local")) {
            // References resolve within the file's own directory, so input.region read in "pols"
            // becomes "pols:input.region" whichever file of that directory declares it.
            node.Parents.push_back(file.PolicySetDirPath + ":" + t.RootName() + "." + step->Name);
          }
        }
        res.Nodes.emplace_back(file.PolicySetDirPath + ":local." + name, std::move(node));
      }
    }
    return res;
  }
  std::string_view TypeName() const override { return "LocalParser"; }
  std::vector<trace::SpanId> seenSpans;
};

// Gives back nodes fixed in advance and takes nothing from the body.
class ScriptedParser final : public Parser<Record, Data> {
 public:
  // The same nodes come back on every call, so a run over two files would make each key twice; the
  // test that uses this parser has a single file.
  explicit ScriptedParser(std::vector<std::pair<std::string, Node<Data>>> nodes)
      : nodes_(std::move(nodes)) {}
  ParseResult<Data> Parse(const trace::Context&, const File&, Record&,
                          const vyr::BodyPtr& body) override {
    // The whole body goes back as the remainder, so anything in the source would count as
    // unclaimed. The file given to this parser must therefore be empty.
    return {nodes_, body, {}};
  }
  std::string_view TypeName() const override { return "ScriptedParser"; }

 private:
  std::vector<std::pair<std::string, Node<Data>>> nodes_;
};

// Reports an error for every input key it finds in `banned`.
class BanValidator final : public Validator<Record> {
 public:
  explicit BanValidator(std::string banned) : banned_(std::move(banned)) {}
  vyr::Diagnostics Validate(const Record& data) override {
    // The copy shows what the record held when validation ran, which proves whether parsing of all
    // files was finished by then.
    seen = data.inputs;
    vyr::Diagnostics diags;
    for (const auto& key : data.inputs) {
      if (key == banned_) diags.Append(vyr::MakeDiagnostic(vyr::DiagError, "Banned", key));
    }
    return diags;
  }
  std::vector<std::string> seen;

 private:
  std::string banned_;
};

// Holds the framework, its parsers and the files of one test. The parsers are also kept under
// their own types, since seenSpans cannot be reached through the Parser pointers in fw. Data in fw
// gathers over runs, so each test case makes a new Fixture.
struct Fixture {
  Framework<Record, Data> fw;
  std::shared_ptr<InputParser> inputs = std::make_shared<InputParser>();
  std::shared_ptr<LocalParser> locals = std::make_shared<LocalParser>();
  FileMap files;

  Fixture() { fw.Parsers = {inputs, locals}; }

  // Adds the file DIR/NAME holding `src`.
  void Add(const std::string& dir, const std::string& name, std::string_view src) {
    const std::string path = dir + "/" + name;
    // The sources must be free of syntax errors, so that each diagnostic a test sees later comes
    // from Prepare and not from reading the text.
    auto parsed = vyr::vyrsyntax::ParseConfig(src, path, vyr::kInitialPos);
    EXPECT_TRUE(parsed.Diags.empty()) << parsed.Diags.Error();
    // The parsed file is both the content within the key and the mapped value. The map, not the
    // order of the Add calls, decides which file is parsed first.
    files.emplace(File{path, name, parsed.File, std::nullopt, "set", dir}, parsed.File);
  }

  PrepareResult<Data> Run(const trace::Context& ctx = {}) { return fw.Prepare(ctx, files); }
};

// "SUMMARY | DETAIL | SUBJECT" per diagnostic, all of them errors.
std::vector<std::string> Lines(const vyr::Diagnostics& diags) {
  // Severity is not part of the text, so it is checked while the lines are made; a diagnostic
  // without a place ends in "none".
  std::vector<std::string> out;
  for (const auto& d : diags) {
    EXPECT_EQ(d->Severity, vyr::DiagError) << d->Error();
    out.push_back(d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? d->Subject->String() : "none"));
  }
  return out;
}

// Compares StableOrder with std::stable_sort over indices. The sizes cover the empty and single
// case, both sides of the threshold kParallelOrderFrom, and one large count that is no round
// number.
TEST(PrepareTest, StableOrderIsTheStableSortsOrderAtEverySize) {
  // Few distinct keys, so that most keys are made again and their index order decides.
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{7}, prepare_internal::kParallelOrderFrom - 1,
        prepare_internal::kParallelOrderFrom, prepare_internal::kParallelOrderFrom + 3,
        std::size_t{20011}}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys(n);
    // A fixed start value gives the same keys on each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (auto& key : keys) {
      state = state * 1103515245u + 12345u;
      // The upper 16 bits are used because the low bits of such a generator repeat after short
      // periods. The remainder leaves at most 97 distinct keys, so at 20011 entries a key occurs
      // about 206 times on average.
      key = std::to_string((state >> 16) % 97);
    }
    // Equal keys compare false both ways, so only stability can order them. Keys "5", "3", "5"
    // must give the indices 1, 0, 2.
    auto less = [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
    std::vector<std::size_t> want(n);
    for (std::size_t i = 0; i < n; ++i) want[i] = i;
    std::stable_sort(want.begin(), want.end(), less);
    EXPECT_EQ(prepare_internal::StableOrder(n, less), want);
  }
}

TEST(PrepareTest, KeyIndexFindsEveryNodeAddedAndNoOther) {
  using Graph = graph::Graph<Data>;
  Graph g;
  // Enough keys for the table to fill past its first size, with keys that share long prefixes.
  constexpr int kNodes = 3000;
  prepare_internal::KeyIndex<Graph::NodeHandle> index(kNodes);
  // Only even numbers are added, so every odd one is a near miss: "local.1" is absent although
  // "local.10" is there and begins with it.
  for (int i = 0; i < kNodes; i += 2) {
    Graph::NodeHandle h;
    // AddNode returns an error or nothing, so false means success; only then may h be put in the
    // index.
    ASSERT_FALSE(g.AddNode("dir/file.policy.vyr:local." + std::to_string(i), nullptr, {}, h));
    index.Add(h);
  }
  for (int i = 0; i < kNodes; ++i) {
    const std::string key = "dir/file.policy.vyr:local." + std::to_string(i);
    const Graph::NodeHandle found = index.Find(key);
    ASSERT_EQ(static_cast<bool>(found), i % 2 == 0) << key;
    if (found) {
      // A handle that is merely set could still belong to another node, for instance after a
      // mix-up of similar keys, so its key is compared too.
      EXPECT_EQ(found.Key(), key);
    }
  }
  EXPECT_FALSE(index.Find(""));
}

TEST(PrepareTest, UnclaimedContentGivesNoGraph) {
  Fixture f;
  f.Add("pols", "a.policy.vyr", "input \"region\" {}\nresource \"x\" {}\nstray = 1\n");
  auto res = f.Run();
  EXPECT_EQ(res.Graph, nullptr);
  ASSERT_EQ(res.Diags.size(), 2u) << res.Diags.Error();
  std::vector<std::string> summaries;
  for (const auto& d : res.Diags) {
    summaries.push_back(d->Summary);
    EXPECT_EQ(d->Severity, vyr::DiagError);
    ASSERT_TRUE(d->Subject.has_value());
    EXPECT_EQ(d->Subject->Filename.Str(), "pols/a.policy.vyr");
  }
  EXPECT_EQ(summaries, (Keys{"Unsupported argument", "Unsupported block type"}));
  // Both parsers ran before the check; what they took is not reported.
  EXPECT_EQ(f.fw.Data.calls, (Keys{"input pols/a.policy.vyr", "locals pols/a.policy.vyr"}));
}

TEST(PrepareTest, FileOrderDoesNotChangeNodesOrEdges) {
  // The same two sources under swapped names, so that the map meets them in the other order.
  // They also hold a cycle: the refused edge must not depend on the order either.
  const std::string_view first = "locals {\n  x = input.region\n  loop1 = local.loop2\n}\n";
  const std::string_view second =
      "input \"region\" {}\nlocals {\n  y = \"${local.x}-${input.region}\"\n"
      "  loop2 = local.loop1\n}\n";
  Keys keys[2];
  Edges edges[2];
  std::vector<std::string> details[2];
  for (int order = 0; order < 2; ++order) {
    Fixture f;
    f.Add("pols", "a.policy.vyr", order == 0 ? first : second);
    f.Add("pols", "b.policy.vyr", order == 0 ? second : first);
    auto res = f.Run();
    ASSERT_NE(res.Graph, nullptr);
    keys[order] = res.Graph->Keys();
    edges[order] = res.Graph->Edges();
    // The subject is left out of the comparison because the swap moves each source into the other
    // file, which changes the file name in the range.
    for (const auto& d : res.Diags) details[order].push_back(d->Summary + " | " + d->Detail);
  }
  EXPECT_EQ(keys[0], (Keys{"pols:input.region", "pols:local.loop1", "pols:local.loop2",
                           "pols:local.x", "pols:local.y"}));
  // Each pair reads from the node depended on to the one that depends on it. The edge for loop1 is
  // taken first and gives loop2 to loop1; the one for loop2 would then close the cycle and is
  // refused.
  EXPECT_EQ(edges[0], (Edges{{"pols:input.region", "pols:local.x"},
                             {"pols:input.region", "pols:local.y"},
                             {"pols:local.loop2", "pols:local.loop1"},
                             {"pols:local.x", "pols:local.y"}}));
  EXPECT_EQ(details[0],
            (std::vector<std::string>{"Circular Dependency | Circular dependency detected: "
                                      "local.loop1 -> local.loop2 -> local.loop1. Please review "
                                      "your policy dependencies."}));
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_EQ(edges[1], edges[0]);
  EXPECT_EQ(details[1], details[0]);
}

TEST(PrepareTest, UndefinedInputAtTheReferringNode) {
  // A directory holding ":" must not cut the reference's name short.
  for (const std::string dir : {"pols", "/x/a:b"}) {
    SCOPED_TRACE(dir);
    Fixture f;
    f.Add(dir, "a.policy.vyr", "input \"zone\" {}\nlocals {\n  a = input.region\n}\n");
    auto res = f.Run();
    ASSERT_NE(res.Graph, nullptr);
    // The node with the broken reference stays in the graph; only its edge is missing.
    EXPECT_EQ(res.Graph->Keys(), (Keys{dir + ":input.zone", dir + ":local.a"}));
    EXPECT_TRUE(res.Graph->Edges().empty());
    EXPECT_EQ(Lines(res.Diags),
              (std::vector<std::string>{
                  "Undefined Reference | The reference \"input.region\" is not defined. Please "
                  "check your policy configuration. | " +
                  dir + "/a.policy.vyr:3,3-19"}));
  }
}

TEST(PrepareTest, MutualAndSelfReferencesGiveOneCycleEach) {
  Fixture f;
  f.Add("pols", "a.policy.vyr", "locals {\n  a = local.b\n  b = local.a\n  s = local.s\n}\n");
  auto res = f.Run();
  ASSERT_NE(res.Graph, nullptr);
  EXPECT_EQ(res.Graph->Edges(), (Edges{{"pols:local.b", "pols:local.a"}}));
  EXPECT_EQ(Lines(res.Diags),
            (std::vector<std::string>{
                "Circular Dependency | Circular dependency detected: local.a -> local.b -> "
                "local.a. Please review your policy dependencies. | pols/a.policy.vyr:3,3-14",
                "Circular Dependency | Circular dependency detected: local.s -> local.s. Please "
                "review your policy dependencies. | pols/a.policy.vyr:4,3-14"}));
}

TEST(PrepareTest, KeyMadeTwiceKeepsTheFirstNode) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name, source
    std::string kept;                                        // origin of the node kept
    std::string later;                                       // subject of the diagnostic
  };
  // The first case adds b before a, yet a's node is the one kept, since files are parsed by path
  // and not in the order added. The second shows the same rule within one file, where the earlier
  // block wins.
  const std::vector<Case> cases = {
      {"two files",
       {{"b.policy.vyr", "locals {\n  v = 2\n  w = input.nope\n}\n"},
        {"a.policy.vyr", "locals {\n  v = 1\n}\n"}},
       "pols/a.policy.vyr:2,3-8",
       "pols/b.policy.vyr:2,3-8"},
      {"one parser's result",
       {{"a.policy.vyr", "locals {\n  v = 1\n}\nlocals {\n  v = input.nope\n}\n"}},
       "pols/a.policy.vyr:2,3-8",
       "pols/a.policy.vyr:5,3-17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (const auto& [name, src] : c.files) f.Add("pols", name, src);
    auto res = f.Run();
    ASSERT_NE(res.Graph, nullptr);
    EXPECT_EQ(OriginOf(*res.Graph, "pols:local.v"), c.kept);
    std::vector<std::string> want{
        "Duplicate Definition | The resource \"local.v\" is already defined. Please ensure each "
        "resource has a unique name. | " +
        c.later};
    // The refused node brings no edges, so its reference to input.nope is not reported; the
    // other node's is.
    if (c.files.size() == 2) {
      // This reference belongs to w, a separate node of the second file. It shows that refusing v
      // does not drop the other nodes that came with it.
      want.push_back(
          "Undefined Reference | The reference \"input.nope\" is not defined. Please check your "
          "policy configuration. | pols/b.policy.vyr:3,3-17");
    }
    EXPECT_EQ(Lines(res.Diags), want);
  }
}

TEST(PrepareTest, NoFilesGiveAnEmptyGraph) {
  trace::RecordingTracer tracer;
  Fixture f;
  auto res = f.Run(trace::Context().WithTracer(&tracer));
  ASSERT_NE(res.Graph, nullptr);
  EXPECT_EQ(res.Graph->Size(), 0u);
  EXPECT_TRUE(res.Diags.empty());
  auto spans = tracer.Spans();
  // Without files no parse span is opened, so the span of Prepare stands alone. The node count is
  // still recorded, as 0, because an empty graph was built.
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].Name, "policy.framework.prepare");
  EXPECT_EQ(spans[0].Attributes,
            (std::vector<trace::Attribute>{{"policy.files.count", std::int64_t{0}},
                                           {"policy.parsers.count", std::int64_t{2}},
                                           {"policy.graph.nodes.count", std::int64_t{0}}}));
  EXPECT_FALSE(spans[0].Error.has_value());
  EXPECT_TRUE(spans[0].Ended);
}

TEST(PrepareTest, FileWithoutParsedBodyIsSkipped) {
  Fixture f;
  f.Add("pols", "a.policy.vyr", "input \"a\" {}\n");
  // The null content stands for a file that was never parsed as vyr. It must cause neither a
  // parser call nor a diagnostic.
  f.files.emplace(File{"pols/b.policy.json", "b.policy.json", nullptr, std::nullopt, "set", "pols"},
                  nullptr);
  auto res = f.Run();
  ASSERT_NE(res.Graph, nullptr);
  EXPECT_TRUE(res.Diags.empty()) << res.Diags.Error();
  EXPECT_EQ(res.Graph->Keys(), (Keys{"pols:input.a"}));
  EXPECT_EQ(f.fw.Data.calls, (Keys{"input pols/a.policy.vyr", "locals pols/a.policy.vyr"}));
}

TEST(PrepareTest, ChildrenEdgesAndNodesWithoutSource) {
  const vyr::Range where{vyr::FileName("k.vyr"), {2, 1, 10}, {2, 4, 13}};
  Framework<Record, Data> fw;
  // Each node lists its implementation, parents, children and source. Node k:a names k:b twice,
  // which must give one edge and no error, and k:c names itself as child to force a cycle on a
  // node without a source.
  fw.Parsers = {std::make_shared<ScriptedParser>(std::vector<std::pair<std::string, Node<Data>>>{
      {"k:b", {nullptr, {}, {}, std::nullopt}},
      {"k:a", {nullptr, {}, {"k:b", "k:missing", "k:b"}, where}},
      {"k:c", {nullptr, {"k:b"}, {"k:c"}, std::nullopt}},
  })};
  FileMap files;
  // Even an empty source yields a body, so the file is not skipped and the scripted parser gets
  // its call.
  auto parsed = vyr::vyrsyntax::ParseConfig("", "k/f.vyr", vyr::kInitialPos);
  files.emplace(File{"k/f.vyr", "f.vyr", parsed.File, std::nullopt, "", "k"}, parsed.File);
  auto res = fw.Prepare({}, files);
  ASSERT_NE(res.Graph, nullptr);
  EXPECT_EQ(res.Graph->Edges(), (Edges{{"k:a", "k:b"}, {"k:b", "k:c"}}));
  // The missing child is reported at the range of k:a, which declared it. The cycle has no range
  // to point to, so its subject is "none".
  EXPECT_EQ(Lines(res.Diags),
            (std::vector<std::string>{
                "Undefined Reference | The reference \"missing\" is not defined. Please check "
                "your policy configuration. | k.vyr:2,1-4",
                "Circular Dependency | Circular dependency detected: c -> c. Please review your "
                "policy dependencies. | none"}));
}

TEST(PrepareTest, ValidatorsSeeEveryFileAndTheirErrorsWithholdTheGraph) {
  Fixture f;
  auto first = std::make_shared<BanValidator>("none");
  auto second = std::make_shared<BanValidator>("pols:input.b");
  f.fw.Validators = {first, second};
  f.Add("pols", "a.policy.vyr", "input \"a\" {}\n");
  f.Add("pols", "b.policy.vyr", "input \"b\" {}\n");
  auto res = f.Run();
  EXPECT_EQ(res.Graph, nullptr);
  // The first validator bans nothing and yet sees the inputs of both files, so validation starts
  // only after the last file is parsed.
  EXPECT_EQ(first->seen, (Keys{"pols:input.a", "pols:input.b"}));
  EXPECT_EQ(second->seen, first->seen);
  ASSERT_EQ(res.Diags.size(), 1u);
  EXPECT_EQ(res.Diags[0]->Summary, "Banned");
  EXPECT_EQ(f.fw.Data.calls, (Keys{"input pols/a.policy.vyr", "locals pols/a.policy.vyr",
                                   "input pols/b.policy.vyr", "locals pols/b.policy.vyr"}));
}

TEST(PrepareTest, Spans) {
  struct Case {
    std::string name;
    std::string src;  // of the second file
    // One entry per parse span, in the order file a then file b, with the input parser before the
    // local parser; "" stands for no error.
    std::vector<std::string> parseErrors;
    std::optional<std::string> prepareError;
    bool nodesCounted;
  };
  // The cases differ in where the failure arises. Leftover content marks only the span of Prepare,
  // since no single parser is at fault, and a graph error still counts nodes because the graph is
  // built despite it.
  const std::vector<Case> cases = {
      {"clean", "locals {\n  x = 1\n}\n", {"", "", "", ""}, std::nullopt, true},
      {"parser error",
       "locals {\n  block {}\n}\n",
       {"", "", "", "parser produced errors"},
       "framework preparation produced errors",
       false},
      {"leftover", "other {}\n", {"", "", "", ""}, "framework preparation produced errors", false},
      {"graph error",
       "locals {\n  x = local.y\n}\n",
       {"", "", "", ""},
       "framework graph construction produced errors",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace::RecordingTracer tracer;
    trace::Context ctx = trace::Context().WithTracer(&tracer);
    // An enclosing span lets the test check that Prepare attaches its own span to the caller's
    // context.
    trace::Span outer(ctx, "caller");
    Fixture f;
    f.Add("pols", "a.policy.vyr", "input \"i\" {}\n");
    f.Add("pols", "b.policy.vyr", c.src);
    auto res = f.Run(outer.GetContext());
    // It must end before the records are read, because the loop below expects every span, this one
    // included, to be ended.
    outer.End();

    auto spans = tracer.Spans();
    // One outer span, one for Prepare and one for each of two parsers on two files make 6. The
    // indices below rely on records being listed in order of start.
    ASSERT_EQ(spans.size(), 6u);
    const trace::SpanRecord& prepare = spans[1];
    EXPECT_EQ(prepare.Name, "policy.framework.prepare");
    EXPECT_EQ(prepare.Parent, spans[0].Id);
    std::vector<trace::Attribute> want{{"policy.files.count", std::int64_t{2}},
                                       {"policy.parsers.count", std::int64_t{2}}};
    if (c.nodesCounted) {
      // Graph is null in the cases that do not count nodes, so it may be read only inside this
      // branch.
      want.push_back({"policy.graph.nodes.count", static_cast<std::int64_t>(res.Graph->Size())});
      // Both counted cases hold pols:input.i and pols:local.x; the undefined local.y adds no node.
      EXPECT_EQ(res.Graph->Size(), 2u);
    }
    EXPECT_EQ(prepare.Attributes, want);
    EXPECT_EQ(prepare.Error, c.prepareError);

    std::vector<trace::SpanId> parseIds;
    const std::vector<std::pair<std::string, std::string>> order = {
        {"pols/a.policy.vyr", "InputParser"},
        {"pols/a.policy.vyr", "LocalParser"},
        {"pols/b.policy.vyr", "InputParser"},
        {"pols/b.policy.vyr", "LocalParser"}};
    for (std::size_t i = 0; i < order.size(); ++i) {
      const trace::SpanRecord& s = spans[2 + i];
      parseIds.push_back(s.Id);
      EXPECT_EQ(s.Name, "policy.framework.parse");
      EXPECT_EQ(s.Parent, prepare.Id);
      EXPECT_EQ(s.Attributes,
                (std::vector<trace::Attribute>{{"policy.file.path", order[i].first},
                                               {"policy.parser.type", order[i].second}}));
      EXPECT_EQ(s.Error.value_or(""), c.parseErrors[i]);
    }
    for (const auto& s : spans) EXPECT_TRUE(s.Ended) << s.Name;
    // Each parser ran inside its own span.
    EXPECT_EQ(f.inputs->seenSpans, (std::vector<trace::SpanId>{parseIds[0], parseIds[2]}));
    EXPECT_EQ(f.locals->seenSpans, (std::vector<trace::SpanId>{parseIds[1], parseIds[3]}));
  }
}

}  // namespace
}  // namespace ovpolicy::policy::runtime::framework
