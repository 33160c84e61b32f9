// Mode "graph": scripted nodes in a dependency graph; each input line is one graph operation.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/print.h"
#include "casetest/schema_steps.h"
#include "policy/runtime/framework/error_handler.h"
#include "policy/runtime/framework/graph/graph.h"
#include "sync/mutex.h"
#include "trace/context.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::casetest {
namespace {

namespace framework = policy::runtime::framework;
namespace graph = policy::runtime::framework::graph;

// The runs of one walk, in the order they started.
struct RunLog {
  sync::Mutex mu;
  std::vector<std::string> runs OV_GUARDED_BY(mu);
  void Add(std::string run) {
    sync::MutexLock lock(mu);
    runs.push_back(std::move(run));
  }
  std::vector<std::string> Runs() {
    sync::MutexLock lock(mu);
    return runs;
  }
};
using Data = RunLog*;
using Graph = graph::Graph<Data>;

// The subgraph each owner's `Expand` copies, by owner key.
using Members = std::map<std::string, std::shared_ptr<Graph>, std::less<>>;

// Expands into a copy of its members (an empty graph when it has none), then executes: fails
// with `fail_`, throws when `throws_`, else succeeds. The table of members is the case run's
// and outlives every node: the nodes only point at it, since the subgraphs it holds hold them.
class ScriptNode final : public graph::ExecutableGraphNode<Data>,
                         public graph::ExpandableGraphNode<Data> {
 public:
  ScriptNode(std::string key, std::optional<std::string> fail, bool throws, const Members* members)
      : key_(std::move(key)), fail_(std::move(fail)), throws_(throws), members_(members) {}

  std::string_view Kind() const override { return "script"; }

  graph::Expansion<Data> Expand(const trace::Context&, const Data& data) const override {
    data->Add(key_);
    graph::Expansion<Data> x;
    x.Data = data;
    auto it = members_->find(key_);
    if (it == members_->end()) {
      x.Subgraph = std::make_shared<Graph>();
      return x;
    }
    std::vector<std::string> keys = it->second->Keys();
    x.Subgraph = it->second->Subgraph(keys).value();
    return x;
  }

  std::optional<errors::Error> Execute(const trace::Context&, const Data& data) const override {
    // With members the node executes only on its second run.
    if (members_->contains(key_)) data->Add(key_ + "(2)");
    if (throws_) throw std::runtime_error("thrown by " + key_);
    if (fail_) return errors::Error(*fail_);
    return std::nullopt;
  }

 private:
  std::string key_;
  std::optional<std::string> fail_;
  bool throws_;
  const Members* members_;
};

// The diagnostic `HandleGraphError` words for a failed operation on `keys`; no subject.
void AddDiagnostic(vyr::Diagnostics& diags, const graph::GraphError& err,
                   std::vector<std::string_view> keys) {
  framework::GraphErrorText text = framework::ErrorHandler{}.HandleGraphError(err, keys);
  diags.Append(vyr::MakeDiagnostic(vyr::DiagError, text.Summary, text.Detail));
}

std::string ErrorLine(const graph::GraphError& err) {
  return "error " + std::string(graph::ErrorCodeOf(err)) + ": " +
         EscapeTextLine(graph::ErrorText(err));
}

std::string Joined(const std::string& head, const std::vector<std::string>& items) {
  std::string out = head;
  for (const std::string& s : items) {
    out += ' ';
    out += EscapeTextLine(s);
  }
  return out;
}

// The text of `line` from its `n`th word (counted from 0) to the end.
std::string RestAfterWords(const std::string& line, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0;; ++i) {
    pos = line.find_first_not_of(' ', pos);
    if (i == n || pos == std::string::npos) break;
    pos = line.find(' ', pos);
  }
  return pos == std::string::npos ? std::string() : line.substr(pos);
}

// The graph a line with "in OWNER" (at `words[at]`) names, made on first use; or the main one.
Graph& Target(const std::vector<std::string>& words, std::size_t at, Graph& main,
              Members& members) {
  if (words.size() <= at + 1 || words[at] != "in") return main;
  std::shared_ptr<Graph>& g = members[words[at + 1]];
  if (!g) g = std::make_shared<Graph>();
  return *g;
}

ModeResult RunGraph(const CaseFile& file) {
  ModeResult res;
  if (auto e = NoArgs(file)) return ModeError(*e);
  Members members;  // before `main`, whose nodes point at it
  Graph main;
  std::vector<std::string> out;
  vyr::Diagnostics diags;
  const std::string& input = file.Find("input")->Content;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t eol = input.find('\n', pos);
    if (eol == std::string::npos) eol = input.size();
    std::string line = input.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    std::vector<std::string> w = SplitWords(line);
    if (w.empty()) continue;
    auto bad = [&](const std::string& why) {
      return ModeError("input line " + std::to_string(lineNo) + ": " + why);
    };
    const std::string& op = w[0];
    if (op == "node") {
      if (w.size() < 2) return bad("want node KEY [in OWNER] [fail TEXT|throw]");
      std::size_t at = 2;
      if (w.size() > 3 && w[2] == "in") at = 4;
      std::optional<std::string> fail;
      bool throws = false;
      if (w.size() > at + 1 && w[at] == "fail") {
        fail = RestAfterWords(line, at + 1);
      } else if (w.size() == at + 1 && w[at] == "throw") {
        throws = true;
      } else if (w.size() != at) {
        return bad("want node KEY [in OWNER] [fail TEXT|throw]");
      }
      Graph& g = Target(w, 2, main, members);
      auto impl = std::make_shared<ScriptNode>(w[1], fail, throws, &members);
      auto err = g.AddNode(w[1], std::move(impl));
      out.push_back(err ? ErrorLine(*err) : "ok");
      if (err) AddDiagnostic(diags, *err, {});
    } else if (op == "connect") {
      if (w.size() != 3 && !(w.size() == 5 && w[3] == "in")) {
        return bad("want connect FROM TO [in OWNER]");
      }
      auto err = Target(w, 3, main, members).Connect(w[1], w[2]);
      out.push_back(err ? ErrorLine(*err) : "ok");
      if (err) AddDiagnostic(diags, *err, {w[1], w[2]});
    } else if (op == "subgraph") {
      std::vector<std::string> keys(w.begin() + 1, w.end());
      auto sub = main.Subgraph(keys);
      if (!sub.ok()) {
        out.push_back(ErrorLine(sub.error()));
        AddDiagnostic(diags, sub.error(), {});
        continue;
      }
      out.push_back(Joined("nodes", sub.value()->Keys()));
      std::vector<std::string> edges;
      for (const auto& [from, to] : sub.value()->Edges()) edges.push_back(from + "->" + to);
      out.push_back(Joined("edges", edges));
    } else if (op == "walk") {
      int p = 1;
      if (w.size() == 2 && w[1].starts_with("p=")) {
        try {
          p = std::stoi(w[1].substr(2));
        } catch (const std::exception&) {
          return bad("bad parallelism " + w[1]);
        }
        if (p < 1) return bad("parallelism must be at least 1");
      } else if (w.size() != 1) {
        return bad("want walk [p=N]");
      }
      RunLog log;
      graph::WalkErrors errs = main.Walk(trace::Context(), &log, graph::WalkOpts{p});
      std::vector<std::string> runs = log.Runs();
      if (p > 1) std::sort(runs.begin(), runs.end());
      out.push_back(Joined("ran", runs));
      for (const auto& [key, err] : errs) {
        out.push_back("failed " + EscapeTextLine(key) + ": " + EscapeTextLine(err.Message()));
      }
    } else if (op == "extract") {
      if (w.size() != 2) return bad("want extract KEY");
      out.push_back(QuoteBytes(graph::ExtractReferenceName(w[1])));
    } else {
      return bad("unknown operation \"" + EscapeBytes(op) + "\"");
    }
  }
  res.Outputs.emplace_back("results", std::move(out));
  res.Outputs.emplace_back("diagnostics", FormatDiagnostics(diags));
  return res;
}

const ModeTable kModes{
    {Mode{"graph",
          "graph operations on scripted nodes, one per input line (node, connect, subgraph, walk, "
          "extract); no args",
          {"input"},
          {},
          {"results", "diagnostics"},
          RunGraph}}};

}  // namespace
}  // namespace ovpolicy::casetest
