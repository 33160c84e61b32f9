/*
 * Reads resource, provider and module policy blocks into policies and enters them in `PolicyFiles`
 * and the graph. Each kind follows one path: a `ReadBlock` that depends on block and file alone,
 * done ahead on the parse pool or on demand, then `ParsePolicies`, which refuses duplicates and
 * fills the shared maps on the parsing thread. `ReadBody` does the reading common to the kinds,
 * and the `Kind` structs supply what differs. Resource policies also get their `operations`
 * settled, which depends on whether any of their expressions uses `prior_attrs`.
 */
#include "policy/configs/policy_block_parser.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/configs/body_parts.h"
#include "policy/configs/file_records.h"
#include "policy/configs/local_parser.h"
#include "policy/configs/read_ahead.h"
#include "policy/diagnostics/builder.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/expression_refs.h"
#include "policy/runtime/framework/error_handler.h"
#include "policy/runtime/framework/key_names.h"
#include "policy/runtime/policy_graph.h"
#include "policy/types/operation.h"

namespace ovpolicy::policy::configs {

namespace detail {
// Passed from `ReadBlock` to `ParsePolicies`, which moves `Parents.Keys` and `Key` into the node
// and shares `Parsed.Policy` with it.
template <class Node>
struct PolicyRead {
  PolicyResult<Node> Parsed;
  runtime::ParentKeys Parents;
  std::string Key;
};
}  // namespace detail

namespace {

namespace rt = runtime;
namespace diags = policy::diagnostics;

// Read-ahead threads reach this through `ReadBody`; a function-local static is initialised exactly
// once even when several arrive together.
const vyr::BodySchema& EnforceSchema() {
  static const vyr::BodySchema schema{
      {{"condition", true}, {"info_message", false}, {"error_message", false}}, {}};
  return schema;
}

// Only resource policies accept `operations`, so for the other kinds the attribute is not in the
// schema that their body is checked against. Both schemas are built on the first call, whichever
// one is asked for.
const vyr::BodySchema& PolicySchema(bool withOperations) {
  static const vyr::BodySchema without{{{"enforcement_level", false}, {"filter", false}},
                                       {{"enforce", {}}, {"locals", {}}}};
  static const vyr::BodySchema with{
      {{"enforcement_level", false}, {"filter", false}, {"operations", false}},
      {{"enforce", {}}, {"locals", {}}}};
  return withOperations ? with : without;
}

// The attribute names the blocks are read by, made once: the attribute map is searched by a
// whole string, which a literal would build anew, on the heap for the longest, at every search.
struct AttrNames {
  std::string Condition{"condition"};
  std::string InfoMessage{"info_message"};
  std::string ErrorMessage{"error_message"};
  std::string EnforcementLevel{"enforcement_level"};
  std::string Filter{"filter"};
  std::string Operations{"operations"};
};

// Callers get a reference to the one shared set of names, which is never changed after it is
// built.
const AttrNames& Names() {
  static const AttrNames names;
  return names;
}

// Null stands for an absent attribute, and the callers rely on that: a null condition drops its
// `enforce` block, and a null `operations` leads to the default list.
vyr::ExpressionPtr ExprOf(const vyr::Attributes& attrs, const std::string& name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? nullptr : it->second->Expr;
}

using LocalsReader = std::function<LocalsResult(const vyr::Block&)>;

// What the three kinds of policy block share, read from `block`.
struct BodyRead {
  // Moved into the policy once the body is read.
  rt::PolicyBody Body;
  vyr::ExpressionPtr Operations;  // resource policies only; null when absent
  vyr::Diagnostics Diags;
};

// `readLocals` decides how the locals are addressed, which is how one routine serves the three
// kinds of owner. Problems become diagnostics rather than a failure: the callers build a policy
// from whatever `Body` holds, even if that is little more than its range.
BodyRead ReadBody(const vyr::Block& block, bool withOperations, const LocalsReader& readLocals,
                  const framework::File& file) {
  BodyRead out;
  // Set before the early return below, so that a policy whose content could not be read still has
  // its place in the file.
  out.Body.Range = block.DefRange;
  auto content = block.Body->Content(PolicySchema(withOperations));
  out.Diags.Extend(content.Diags);
  if (!content.Content) return out;
  for (const auto& inner : content.Content->Blocks) {
    // The schema admits just `locals` and `enforce` blocks, so whatever is not `locals` is treated
    // as `enforce` further down.
    if (inner->Type == "locals") {
      LocalsResult locals = readLocals(*inner);
      out.Diags.Extend(locals.Diags);
      for (auto& local : locals.Locals) {
        const std::string& name = local->Address.Local.Name;
        // The search covers the locals kept so far from all `locals` blocks of this policy, so two
        // such blocks share one set of names. The first definition stays and the later one is left
        // out of the body.
        if (const rt::LocalExpression* prev = rt::FindLocal(out.Body.Locals, name)) {
          out.Diags.Append(diags::Error("Duplicate local expression")
                               .WithDetailf("The local expression %q is already defined at %s.",
                                            "local." + name, prev->Range.String())
                               .WithSubject(local->Range)
                               .WithPolicySetInfo(&file)
                               .Build());
          continue;
        }
        out.Body.Locals.push_back(std::move(local));
      }
      continue;
    }
    auto enforce = inner->Body->Content(EnforceSchema());
    out.Diags.Extend(enforce.Diags);
    if (!enforce.Content) continue;
    const vyr::Attributes& attrs = enforce.Content->Attributes;
    rt::EnforceCondition cond;
    cond.Condition = ExprOf(attrs, Names().Condition);
    // An `enforce` block without a condition has nothing to test and is left out; the diagnostics
    // of reading it were passed on just above.
    if (!cond.Condition) continue;
    cond.InfoMessage = ExprOf(attrs, Names().InfoMessage);
    cond.ErrorMessage = ExprOf(attrs, Names().ErrorMessage);
    // The range of the `enforce` block itself, not of the policy around it.
    cond.Range = inner->DefRange;
    out.Body.Conditions.push_back(std::move(cond));
  }
  const vyr::Attributes& attrs = content.Content->Attributes;
  out.Body.EnforceLevelExpr = ExprOf(attrs, Names().EnforcementLevel);
  out.Body.Filter = ExprOf(attrs, Names().Filter);
  // For the other kinds `Operations` simply stays null.
  if (withOperations) out.Operations = ExprOf(attrs, Names().Operations);
  return out;
}

// "Circular Dependency" at the first own local whose reference would close a cycle among the
// policy's own locals, found by connecting them as the policy's subgraph does.
vyr::Diagnostics CheckLocalCycles(const rt::PolicyNodeBase& policy, const framework::File& file) {
  // Works on a throwaway graph, so the engine's graph is not touched and a cycle is reported while
  // the policy is being read.
  vyr::Diagnostics out;
  const rt::PolicyLocals& locals = policy.GetLocals();
  if (locals.size() < 2) return out;
  rt::EvalGraph scratch;
  // The nodes all go in before any edge, because a local may refer to one declared after it. The
  // result can be ignored: `ReadBody` has already removed repeated names, so the keys are
  // distinct.
  for (const auto& local : locals) (void)scratch.AddNode(local->Address.String(), local);
  for (const auto& local : locals) {
    // Edges pile up in `scratch` from one local to the next. With `a = local.b` and `b = local.a`,
    // connecting `a` succeeds and connecting `b` closes the loop, so the error is placed at `b`.
    rt::LocalEdgeResult res = rt::ConnectOwnLocalEdges(scratch, policy, *local);
    if (!res.Err) continue;
    // Must live until `HandleGraphError` returns, since it is passed by `std::cref` and not
    // copied.
    const framework::KeyNamer namer({file.Path, file.PolicySetDirPath});
    framework::GraphErrorText text =
        framework::ErrorHandler().HandleGraphError(*res.Err, {}, std::cref(namer));
    out.Append(diags::Error(std::move(text.Summary))
                   .WithDetail(std::move(text.Detail))
                   .WithSubject(local->Range)
                   .WithPolicySetInfo(&file)
                   .Build());
    // One error is enough: going on could report the same cycle again from another of its members,
    // on a graph that is only partly connected.
    break;
  }
  return out;
}

// The twins' differences.
struct ResourceKind {
  using NodeType = rt::ResourcePolicy;
  using Address = addrs::ResourcePolicy;
  using Absolute = addrs::AbsoluteResourcePolicy;
  // `BlockSchema` builds the schema from this name and the first label's name, so they must match
  // what is written in policy files.
  static constexpr const char* kBlock = "resource_policy";
  static constexpr const char* kFirstLabel = "type";
  static constexpr const char* kSummary = "Duplicate resource policy block";
  // Indexes the labels unchecked; `ParsePolicies` calls it only after making sure there are two.
  static Address AddressOf(const vyr::Block& b) { return {b.Labels[0], b.Labels[1]}; }
  static std::string Detail(const Address& a, const vyr::Range& prev) {
    return diags::Sprintf("The resource block \"%s.%s\" is already defined at %s.", a.Type, a.Name,
                          prev.String());
  }
  // The key under which `List` groups policies: a block labelled `"disk"` and `"small"` is filed
  // under `disk`.
  static const std::string& FirstLabel(const Address& a) { return a.Type; }
  // The map of one policy set, used to find duplicates. `List` below belongs to the whole of
  // `PolicyFiles`, so policies of different sets with the same first label meet there.
  static auto& SetMap(PolicyFile& f) { return f.ResourcePolicies; }
  static auto& List(PolicyFiles& d) { return d.ResourcePolicies; }
  // Gives the differently named parse functions one name the templates can call.
  static PolicyResult<NodeType> Read(const vyr::Block& b, const SharedFile& f) {
    return ParseResourcePolicy(b, f);
  }
};

// Must offer the same members as `ResourceKind`, because the templates below use them by name; a
// missing one is a compile error.
struct ProviderKind {
  using NodeType = rt::ProviderPolicy;
  using Address = addrs::ProviderPolicy;
  using Absolute = addrs::AbsoluteProviderPolicy;
  static constexpr const char* kBlock = "provider_policy";
  static constexpr const char* kFirstLabel = "type";
  static constexpr const char* kSummary = "Duplicate provider policy block";
  static Address AddressOf(const vyr::Block& b) { return {b.Labels[0], b.Labels[1]}; }
  static std::string Detail(const Address& a, const vyr::Range& prev) {
    return diags::Sprintf("The provider block \"%s.%s\" is already defined at %s.", a.Type, a.Name,
                          prev.String());
  }
  static const std::string& FirstLabel(const Address& a) { return a.Type; }
  // The duplicate check compares provider policies only with each other, so a resource policy may
  // carry the same two labels.
  static auto& SetMap(PolicyFile& f) { return f.ProviderPolicies; }
  static auto& List(PolicyFiles& d) { return d.ProviderPolicies; }
  static PolicyResult<NodeType> Read(const vyr::Block& b, const SharedFile& f) {
    return ParseProviderPolicy(b, f);
  }
};

// Here the first label is the module's source rather than a type, and `FirstLabel` and the schema
// follow suit.
struct ModuleKind {
  using NodeType = rt::ModulePolicy;
  using Address = addrs::ModulePolicy;
  using Absolute = addrs::AbsoluteModulePolicy;
  static constexpr const char* kBlock = "module_policy";
  static constexpr const char* kFirstLabel = "source";
  static constexpr const char* kSummary = "Duplicate module policy block";
  static Address AddressOf(const vyr::Block& b) { return {b.Labels[0], b.Labels[1]}; }
  static std::string Detail(const Address& a, const vyr::Range& prev) {
    return diags::Sprintf("The module policy block \"%s\" is already defined at %s.", a.Source,
                          prev.String());
  }
  static const std::string& FirstLabel(const Address& a) { return a.Source; }
  static auto& SetMap(PolicyFile& f) { return f.ModulePolicies; }
  static auto& List(PolicyFiles& d) { return d.ModulePolicies; }
  static PolicyResult<NodeType> Read(const vyr::Block& b, const SharedFile& f) {
    return ParseModulePolicy(b, f);
  }
};

// What one kind's read-ahead produced, from which `TakeRead` takes blocks one at a time.
template <class Kind>
using Reads = detail::PolicyReads<typename Kind::NodeType>;
template <class Kind>
using Read = detail::PolicyRead<typename Kind::NodeType>;

// Each `Kind` gets its own static schema, as every instantiation has its own. For `ModuleKind` it
// is `module_policy` with the labels `source` and `name`.
template <class Kind>
const vyr::BodySchema& BlockSchema() {
  static const vyr::BodySchema schema{{}, {{Kind::kBlock, {Kind::kFirstLabel, "name"}}}};
  return schema;
}

// Reading one block: everything that depends on nothing but the block and its file.
template <class Kind>
Read<Kind> ReadBlock(const vyr::Block& block, const SharedFile& file) {
  // The block is parsed first because the two steps below work on the finished policy.
  // `Parsed.Policy` can be dereferenced unchecked: each parse function creates it even when the
  // body has errors.
  Read<Kind> read{Kind::Read(block, file), {}, {}};
  read.Parents = rt::ResolveParents(*read.Parsed.Policy);
  read.Key = read.Parsed.Policy->PolicyAddress();
  return read;
}

// The read of `block` done ahead, taken out of `reads`, or else read now.
template <class Kind>
Read<Kind> TakeRead(Reads<Kind>* reads, const vyr::Block& block, const framework::File& file,
                    FileRecords& records) {
  // `reads` is null until `ReadAhead` has run, and `Take` may also come back empty. Both cases
  // fall through to reading the block now, with the same `ReadBlock`, so the outcome does not
  // depend on which way was taken.
  if (reads != nullptr) {
    if (std::optional<Read<Kind>> read = reads->Take(file, block)) return std::move(*read);
  }
  return ReadBlock<Kind>(block, records.Of(file));
}

// Reads every well-labelled block of `Kind` of every file on the parse pool.
template <class Kind>
std::shared_ptr<Reads<Kind>> ReadAheadAll(const framework::FileMap& files, FileRecords& records) {
  // Made before the callback can run, so that a block read ahead finds the same file record that
  // `Of` returns later, and the threads have nothing to insert.
  if (files.size() >= kReadAheadFiles) records.MakeAll(files);
  const FileRecords& made = records;
  return ReadAheadBlocks<Read<Kind>>(
      files, BlockSchema<Kind>(),
      [&made](const vyr::Block& block, const framework::File& file) -> std::optional<Read<Kind>> {
        // `ParsePolicies` skips these blocks too, so no read is lost. With fewer than two labels,
        // `Labels.at(1)` in the parse function would throw on the pool.
        if (block.Labels.size() != 2) return std::nullopt;
        return ReadBlock<Kind>(block, made.Find(file));
      });
}

// Goes through the file's blocks in order and makes one node per accepted policy. `set` and `data`
// are changed only after the duplicate check, so a refused block leaves no trace but its
// diagnostics.
template <class Kind>
ParseResult ParsePolicies(const framework::File& file, PolicyFiles& data, const vyr::BodyPtr& body,
                          Reads<Kind>* reads, FileRecords& records) {
  PolicyFile& set = data.Get(file);
  ParseResult out;
  const vyr::Blocks blocks = TakeBlocks(body, BlockSchema<Kind>(), out);
  for (const auto& block : blocks) {
    // Has to come before both the read and `AddressOf`, which count on two labels.
    if (block->Labels.size() != 2) continue;
    Read<Kind> read = TakeRead<Kind>(reads, *block, file, records);
    PolicyResult<typename Kind::NodeType>& parsed = read.Parsed;
    out.Diags.Extend(parsed.Diags);
    const auto& policy = *parsed.Policy;
    rt::ParentKeys& parents = read.Parents;
    // Added before the duplicate check, so the errors of a refused block are still reported.
    out.Diags.Extend(parents.Diags);
    const typename Kind::Address address = Kind::AddressOf(*block);
    auto& setMap = Kind::SetMap(set);
    // One search finds an earlier block of the address or the place for this one.
    auto slot = setMap.lower_bound(address);
    // `lower_bound` gives the first key not less than `address`, so the two are equal exactly when
    // `address` is not less than that key either. With keys `b` and `d`, looking for `c` lands on
    // `d`, and `c` is less, so the place is free; looking for `b` lands on `b`, which is not less
    // than itself, so it is a duplicate.
    if (slot != setMap.end() && !setMap.key_comp()(address, slot->first)) {
      out.Diags.Append(diags::Error(Kind::kSummary)
                           .WithDetail(Kind::Detail(address, slot->second))
                           .WithSubject(block->DefRange)
                           .WithPolicySetInfo(&file)
                           .Build());
      continue;
    }
    // The node's own address, not a copy of it and of its file record.
    std::shared_ptr<const typename Kind::Absolute> own(parsed.Policy, &policy.Address);
    // `slot` still points to the right place, as nothing was inserted since the search. `own` is
    // copied here and moved into the list further down, so the two uses must stay in this order.
    // Each copy keeps the whole policy alive, not just its address.
    setMap.emplace_hint(slot, own, block->DefRange);
    // Recorded for `LocalShadowingValidator`, which compares them with the set-level locals later.
    // The locals of a refused policy never get here.
    for (const auto& local : policy.GetLocals()) {
      set.PolicyLocals.push_back(
          PolicyLocal{local->Address.Local, local->Range, local->Address.File});
    }
    Kind::List(data)[Kind::FirstLabel(address)].push_back(std::move(own));
    std::string& key = read.Key;
    if constexpr (std::is_same_v<Kind, ResourceKind>) {
      // A policy that lists no operations applies to every one: it needs no entry.
      if (!policy.Operations.empty()) {
        // Both pointers lead into the policy, which the `own` pointers stored above keep alive.
        data.ResourcePolicyOperations.emplace(&policy.Address, &policy.Operations);
      }
    }
    Node node;
    // The node shares the policy with the maps, so they see one object.
    node.SetImpl(parsed.Policy);
    node.Parents = std::move(parents.Keys);
    node.Source = block->DefRange;
    out.Nodes.emplace_back(std::move(key), std::move(node));
  }
  return out;
}

}  // namespace

// `Labels.at` throws `std::out_of_range` when a label is missing, so callers check the count
// first. The order of steps matters: the cycle check needs the finished policy, and the
// `prior_attrs` check needs its `Operations`.
PolicyResult<rt::ResourcePolicy> ParseResourcePolicy(const vyr::Block& block,
                                                     const SharedFile& file) {
  PolicyResult<rt::ResourcePolicy> out;
  // The lambda below holds a pointer to this local variable; that is enough because `ParseLocals`
  // copies the address into an owner of its own.
  const addrs::ResourcePolicy address{block.Labels.at(0), block.Labels.at(1)};
  BodyRead read = ReadBody(
      block, true, [&](const vyr::Block& b) { return ParseLocals(b, &address, file); }, *file);
  out.Diags = std::move(read.Diags);
  out.Policy = std::make_shared<rt::ResourcePolicy>(address.Absolute(file), std::move(read.Body));
  out.Diags.Extend(CheckLocalCycles(*out.Policy, *file));
  if (read.Operations) {
    types::OperationsResult ops = types::UnmarshalOperations(*read.Operations);
    out.Diags.Extend(ops.Diags);
    // When no list comes back, `Operations` becomes empty. The default below is not used then,
    // because the attribute is present.
    out.Policy->Operations = ops.List.value_or(types::Operations{});
  }
  // The second argument tells whether the attribute was written, not whether it could be read.
  PriorAttrsUsage usage = ValidatePriorAttrsUsage(*out.Policy, read.Operations != nullptr, *file);
  out.Diags.Extend(usage.Diags);
  // The default holds only when neither `operations` nor `prior_attrs` appears: a policy using
  // just `attrs` gets create and update. With `prior_attrs` no default is filled in, and the
  // missing attribute has been reported by the check above.
  if (!read.Operations && !usage.Found) {
    out.Policy->Operations = {types::Operation::Create, types::Operation::Update};
  }
  return out;
}

// Follows `ParseResourcePolicy` without the `operations` part: `false` keeps that attribute out of
// the schema. Two labels are required here as well.
PolicyResult<rt::ProviderPolicy> ParseProviderPolicy(const vyr::Block& block,
                                                     const SharedFile& file) {
  PolicyResult<rt::ProviderPolicy> out;
  const addrs::ProviderPolicy address{block.Labels.at(0), block.Labels.at(1)};
  BodyRead read = ReadBody(
      block, false, [&](const vyr::Block& b) { return ParseLocalsForProvider(b, address, file); },
      *file);
  out.Diags = std::move(read.Diags);
  out.Policy = std::make_shared<rt::ProviderPolicy>(address.Absolute(file), std::move(read.Body));
  out.Diags.Extend(CheckLocalCycles(*out.Policy, *file));
  return out;
}

// The same steps as for a provider policy; the first label becomes the source in the address, and
// the locals are addressed as owned by the module policy.
PolicyResult<rt::ModulePolicy> ParseModulePolicy(const vyr::Block& block, const SharedFile& file) {
  PolicyResult<rt::ModulePolicy> out;
  const addrs::ModulePolicy address{block.Labels.at(0), block.Labels.at(1)};
  BodyRead read = ReadBody(
      block, false, [&](const vyr::Block& b) { return ParseLocalsForModule(b, address, file); },
      *file);
  out.Diags = std::move(read.Diags);
  out.Policy = std::make_shared<rt::ModulePolicy>(address.Absolute(file), std::move(read.Body));
  out.Diags.Extend(CheckLocalCycles(*out.Policy, *file));
  return out;
}

// `Found` and `Diags` answer separate questions. With `operations` listing just `update`, a
// `prior_attrs` reference gives `Found` and no error; the caller uses `Found` to decide on the
// default.
PriorAttrsUsage ValidatePriorAttrsUsage(const rt::ResourcePolicy& policy, bool hasOperations,
                                        const framework::File& file) {
  PriorAttrsUsage out;
  std::optional<vyr::Range> first;
  // Malformed references are reported once, by the parent resolution of the policy.
  auto firstPrior = [&](const rt::ExpressionRefs* refs) {
    // Null refs stand for an absent expression. Once `first` is set, later calls do nothing, so
    // the order of the calls below decides which reference the error points at.
    if (refs == nullptr || first) return;
    for (const rt::ParsedVariable& v : refs->Parsed()) {
      // `IsReference` is tested before `Kind` so that a malformed variable is passed over and not
      // asked for its kind.
      if (v.IsReference() && v.Kind() == rt::ReferenceKind::PriorAttrs) {
        first = v.Source();
        return;
      }
    }
  };
  // The order of `PolicyExpressions`: own locals, filter, each block's condition, info and
  // error message, then the level.
  for (const auto& local : policy.GetLocals()) firstPrior(&local->Refs());
  const rt::PolicyRefs& refs = policy.Refs();
  firstPrior(refs.Filter.get());
  // Finishes one `enforce` block before the next, so a message in the first block comes before a
  // condition in the second.
  for (const rt::EnforceRefs& cond : refs.Conditions) {
    firstPrior(cond.Condition.get());
    firstPrior(cond.InfoMessage.get());
    firstPrior(cond.ErrorMessage.get());
  }
  firstPrior(refs.EnforceLevelExpr.get());
  if (!first) return out;
  out.Found = true;
  if (hasOperations) {
    // An explicit list is at fault only if it contains create: `update` and `delete` pass,
    // `create` and `update` do not.
    if (!types::Contains(policy.Operations, types::Operation::Create)) return out;
    out.Diags.Append(
        diags::Error("`prior_attrs` cannot be used when `operations` includes `create`")
            .WithDetail("The `prior_attrs` value has no prior state during a `create` operation. "
                        "Remove `create` from `operations`, or remove the `prior_attrs` "
                        "reference.")
            .WithSubject(*first)
            .WithPolicySetInfo(&file)
            .Build());
    return out;
  }
  // Without `operations`, a `prior_attrs` reference is an error in every case, whatever the
  // expression does with it.
  out.Diags.Append(
      diags::Error("Missing `operations` for `prior_attrs` reference")
          .WithDetail("The `prior_attrs` value is only available during `update` and `delete` "
                      "lifecycle operations. Add an `operations` attribute to the "
                      "`resource_policy` block that lists only `update` and/or `delete` to make "
                      "the intent explicit.")
          .WithSubject(*first)
          .WithPolicySetInfo(&file)
          .Build());
  return out;
}

// `reads_` may still be null here; the blocks are then read one by one as they come.
ParseResult ResourcePolicyParser::Parse(const trace::Context&, const framework::File& file,
                                        PolicyFiles& data, const vyr::BodyPtr& body) {
  return ParsePolicies<ResourceKind>(file, data, body, reads_.get(), *records_);
}

ResourcePolicyParser::ResourcePolicyParser(std::shared_ptr<FileRecords> records)
    : records_(std::move(records)) {}

// Replaces what an earlier call had read. It should run before `Parse` for its reads to be of use.
void ResourcePolicyParser::ReadAhead(const framework::FileMap& files) {
  reads_ = ReadAheadAll<ResourceKind>(files, *records_);
}

ParseResult ProviderPolicyParser::Parse(const trace::Context&, const framework::File& file,
                                        PolicyFiles& data, const vyr::BodyPtr& body) {
  return ParsePolicies<ProviderKind>(file, data, body, reads_.get(), *records_);
}

// `records` must not be null, as `Parse` and `ReadAhead` dereference it. Parsers given the same
// object share one record per file.
ProviderPolicyParser::ProviderPolicyParser(std::shared_ptr<FileRecords> records)
    : records_(std::move(records)) {}

// Reads provider policy blocks only; other kinds of block are left to their own parsers.
void ProviderPolicyParser::ReadAhead(const framework::FileMap& files) {
  reads_ = ReadAheadAll<ProviderKind>(files, *records_);
}

ParseResult ModulePolicyParser::Parse(const trace::Context&, const framework::File& file,
                                      PolicyFiles& data, const vyr::BodyPtr& body) {
  return ParsePolicies<ModuleKind>(file, data, body, reads_.get(), *records_);
}

// Keeps a share of the records, so they live at least as long as this parser.
ModulePolicyParser::ModulePolicyParser(std::shared_ptr<FileRecords> records)
    : records_(std::move(records)) {}

// A block left out of the read-ahead is not lost: `Parse` reads it on demand if it has two labels.
void ModulePolicyParser::ReadAhead(const framework::FileMap& files) {
  reads_ = ReadAheadAll<ModuleKind>(files, *records_);
}

}  // namespace ovpolicy::policy::configs
