// Mode `policy-files`: policy files through the six parsers, the shadowing validator, the graph
// and the provider constraint check; prints the set records, the graph and the diagnostics.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "casetest/escape.h"
#include "casetest/mode.h"
#include "casetest/mode_policy_files_common.h"
#include "casetest/policy_print.h"
#include "casetest/value_print.h"
#include "policy/configs/parser_types.h"
#include "policy/configs/policy_framework.h"
#include "policy/configs/version_conflicts.h"
#include "policy/runtime/context.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"

namespace ovpolicy::casetest {
namespace {

namespace cfg = policy::configs;
namespace rt = policy::runtime;

std::string Q(const std::string& s) { return QuoteBytes(s); }

// Joins the names with commas in iteration order, so two operations print as `a,b`. An empty set
// prints `none`, which keeps the field from being blank.
std::string Ops(const policy::types::Operations& ops) {
  std::string out;
  for (auto op : ops) {
    if (!out.empty()) out += ',';
    out += policy::types::String(op);
  }
  return out.empty() ? "none" : out;
}

// Prints one policy set as a heading line, details indented by two spaces and their parts by four.
// Entries come in the order their containers yield them.
void AppendSet(std::vector<std::string>& out, const std::string& dir, const cfg::PolicyFile& f) {
  out.push_back("set " + Q(dir) +
                " level=" + std::string(policy::types::String(f.Policy.EnforcementLevel)));
  // An absent optional part prints nothing here; for plugins and required providers, a part that
  // is present but empty looks the same.
  if (f.Policy.Plugins) {
    for (const auto& [path, p] : *f.Policy.Plugins) {
      out.push_back("  plugins file=" + Q(p.FilePath) + " def=" + p.Range.String());
      for (const auto& [name, src] : p.Sources) out.push_back("    " + name + " = " + Q(src));
    }
  }
  if (f.Policy.OrvaneConfig) {
    out.push_back("  orvane_config version=" + Q(f.Policy.OrvaneConfig->OrvaneVersion) +
                  " def=" + f.Policy.OrvaneConfig->Range.String());
  }
  if (f.Policy.RequiredProviders) {
    for (const auto& [key, p] : *f.Policy.RequiredProviders) {
      std::string names;
      // The comma is added only once `names` has text, so the list has no leading comma: two names
      // give `names=a,b`.
      for (const auto& n : p.LocalNames) names += (names.empty() ? "" : ",") + n;
      out.push_back("  provider " + Q(key) + " source=" + Q(p.Source) + " version=" + Q(p.Version) +
                    " names=" + names + " range=" + p.Range.String());
      // Each contribution is listed with its own range, below the single version on the provider
      // line, so the output shows where each constraint came from.
      for (const auto& c : p.Constraints) {
        out.push_back("    contribution " + Q(c.Version) + " " + c.Range.String());
      }
    }
  }
  for (const auto& [name, r] : f.Inputs) out.push_back("  input " + name + " " + r.String());
  for (const auto& [name, local] : f.Locals) {
    out.push_back("  local " + std::string(name) + " " + local->Range.String());
  }
  for (const auto& [a, r] : f.ResourcePolicies) {
    out.push_back("  " + a->ResourcePolicy.String() + " " + r.String());
  }
  for (const auto& [a, r] : f.ProviderPolicies) {
    out.push_back("  " + a->ProviderPolicy.String() + " " + r.String());
  }
  for (const auto& [a, r] : f.ModulePolicies) {
    out.push_back("  " + a->ModulePolicy.String() + " " + r.String());
  }
  for (const auto& l : f.PolicyLocals) {
    out.push_back("  policy-local " + l.Local.Name + " " + l.Range.String());
  }
}

// A template because the three policy maps are separate types; it needs only labels paired with a
// range of pointers to something with String(). A label without addresses still prints, ending in
// the colon.
template <class M>
void AppendLists(std::vector<std::string>& out, const char* kind, const M& lists) {
  for (const auto& [label, addrs] : lists) {
    std::string line(kind);
    line.append(" ").append(Q(label)).append(":");
    for (const auto& a : addrs) line.append(" ").append(a->String());
    out.push_back(std::move(line));
  }
}

// Hands each parser's work on and keeps the nodes it made, in the order made.
class RecordingParser final : public cfg::Parser {
 public:
  // Holds `made` by reference, so that vector must outlive every call to Parse.
  RecordingParser(std::shared_ptr<cfg::Parser> inner,
                  std::vector<std::pair<std::string, cfg::Node>>& made)
      : inner_(std::move(inner)), made_(made) {}
  cfg::ParseResult Parse(const trace::Context& ctx, const rt::framework::File& file,
                         cfg::PolicyFiles& data, const vyr::BodyPtr& body) override {
    // Arguments and result pass through unchanged, so the framework behaves as it would with the
    // inner parser. The nodes are copied, and a key that occurs twice is recorded twice.
    cfg::ParseResult res = inner_->Parse(ctx, file, data, body);
    for (const auto& n : res.Nodes) made_.push_back(n);
    return res;
  }
  // Reports the inner parser's name, which keeps the wrapper invisible to code that asks for it.
  std::string_view TypeName() const override { return inner_->TypeName(); }

 private:
  std::shared_ptr<cfg::Parser> inner_;
  std::vector<std::pair<std::string, cfg::Node>>& made_;
};

// Starts with what each node has, such as `node k <- p1 <- p2` for two parents, then adds details
// by the node's dynamic type. A node that is neither an input nor a policy gets no more than that.
std::string NodeLine(const std::string& key, const cfg::Node& node) {
  const rt::framework::graph::GraphNode* impl = node.Impl.get();
  std::string line = "node " + key;
  if (node.Source) line += " at=" + node.Source->String();
  for (const auto& p : node.Parents) line += " <- " + p;
  if (const auto* in = dynamic_cast<const rt::InputExpression*>(impl)) {
    // An invalid value is replaced by the word `novalue` and is not passed to FormatValue.
    line +=
        " value=" + (rt::IsInvalid(in->Value) ? std::string("novalue") : FormatValue(in->Value));
    if (in->Sensitive) line += " sensitive";
    if (in->Nullable) line += " nullable";
  } else if (const auto* p = dynamic_cast<const rt::PolicyNodeBase*>(impl)) {
    // Prints only the number of conditions, so a change in their content does not show on this
    // line.
    line += " enforce=" + std::to_string(p->GetConditions().size());
    std::string locals;
    for (const auto& l : p->GetLocals())
      locals += (locals.empty() ? "" : ",") + l->Address.Local.Name;
    if (!locals.empty()) line += " locals=" + locals;
    // Nested in the policy branch because only resource policies carry operations; the other kinds
    // print no `ops`.
    if (const auto* r = dynamic_cast<const rt::ResourcePolicy*>(p))
      line += " ops=" + Ops(r->Operations);
  }
  return line;
}

// Runs the whole chain: read the case, build the framework, wrap its parsers, prepare the graph,
// then print from `fw.Data`, `made` and the prepared result.
ModeResult RunPolicyFiles(const CaseFile& file) {
  ModeResult res;
  const PolicyCase pc = ReadPolicyCase(file);
  if (pc.Error) return ModeError(*pc.Error);
  const PolicyCaseFiles& files = pc.Files;
  cfg::PolicyFiles data;
  // Must come before `data` is moved into the framework; from then on the current state is in
  // `fw.Data`.
  pc.ApplyInputs(data);
  cfg::PolicyFramework fw = cfg::NewPolicyFramework(std::move(data));
  std::vector<std::pair<std::string, cfg::Node>> made;
  // Each parser is wrapped in place before Prepare runs. Done later, `made` would stay empty and
  // the graph output would list no nodes.
  for (auto& parser : fw.Parsers) parser = std::make_shared<RecordingParser>(parser, made);
  // Declared outside the block so that the result survives it, while the case's environment
  // variables apply only during Prepare.
  rt::framework::PrepareResult<rt::EvalNodeData> prepared;
  {
    ScopedEnv env(pc.Inputs.Env);
    prepared = fw.Prepare(trace::Context(), files.Files);
  }
  // Diagnostics keep the order of the stages: syntax, then preparation, then provider constraints.
  // The last check comes after Prepare because it reads the sets the parsers worked on.
  vyr::Diagnostics diags = files.ParseDiags;
  diags.Extend(prepared.Diags);
  diags.Extend(cfg::ValidateRequiredProviderConstraints(fw.Data.Files));

  std::vector<std::string> records;
  for (const auto& [dir, set] : fw.Data.Files) AppendSet(records, dir, *set);
  AppendLists(records, "resource_policies", fw.Data.ResourcePolicies);
  AppendLists(records, "provider_policies", fw.Data.ProviderPolicies);
  AppendLists(records, "module_policies", fw.Data.ModulePolicies);
  // Every resource policy's operations, in key order, "none" for one that lists none.
  std::map<std::string, policy::types::Operations> operations;
  // The map sorts by key, unlike `made`, which keeps creation order. With a repeated key, emplace
  // keeps the first node's operations.
  for (const auto& [key, node] : made) {
    if (const auto* r = dynamic_cast<const rt::ResourcePolicy*>(node.Impl.get())) {
      operations.emplace(key, r->Operations);
    }
  }
  for (const auto& [key, ops] : operations) {
    records.push_back("operations " + key + ": " + Ops(ops));
  }

  std::vector<std::string> graph;
  // Nodes are printed before the graph is tested, so a case that ends in `no graph` still shows
  // what the parsers produced.
  for (const auto& [key, node] : made) graph.push_back(NodeLine(key, node));
  if (!prepared.Graph) {
    graph.push_back("no graph");
  } else {
    graph.push_back("graph nodes=" + std::to_string(prepared.Graph->Size()));
    for (const auto& [from, to] : prepared.Graph->Edges())
      graph.push_back("edge " + from + " -> " + to);
  }
  res.Outputs.emplace_back("records", std::move(records));
  res.Outputs.emplace_back("graph", std::move(graph));
  res.Outputs.emplace_back("diagnostics", FormatPolicyDiagnostics(diags));
  return res;
}

const ModeTable kModes{
    {Mode{"policy-files",
          "policy files through the parsers and the graph: set records, graph and diagnostics",
          {"files"},
          {"options"},
          {"records", "graph", "diagnostics"},
          RunPolicyFiles}}};

}  // namespace
}  // namespace ovpolicy::casetest
