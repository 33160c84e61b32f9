// The parsers of `resource_policy`, `provider_policy` and `module_policy` blocks: one policy
// node each, recorded in its set and in the lists the engine selects policies by.
#pragma once

#include <memory>
#include <string_view>

#include "policy/configs/parser_types.h"
#include "policy/runtime/policy_node.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: a parser is used by one thread at a time; ReadAhead joins the threads it starts.

namespace ovpolicy::policy::configs {

template <class Read>
struct BlockReads;
class FileRecords;

namespace detail {
/// One policy block as read ahead: the policy, its diagnostics, its parents and its node's key.
template <class Node>
struct PolicyRead;
/// The policy blocks of one kind read ahead, by file and block, until `Parse` takes them.
template <class Node>
using PolicyReads = BlockReads<PolicyRead<Node>>;
}  // namespace detail

/// Makes one node per `resource_policy` block; labels already used in the set are an error.
class ResourcePolicyParser final : public Parser {
 public:
  /// A parser that takes each file's shared record from `records`.
  explicit ResourcePolicyParser(std::shared_ptr<FileRecords> records);
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// Reads every block of its kind of every file at once, when there are enough files.
  void ReadAhead(const framework::FileMap& files) override;
  /// "ResourcePolicyParser".
  std::string_view TypeName() const override { return "ResourcePolicyParser"; }

 private:
  std::shared_ptr<FileRecords> records_;
  std::shared_ptr<detail::PolicyReads<runtime::ResourcePolicy>> reads_;
};

/// Makes one node per `provider_policy` block.
class ProviderPolicyParser final : public Parser {
 public:
  /// A parser that takes each file's shared record from `records`.
  explicit ProviderPolicyParser(std::shared_ptr<FileRecords> records);
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// Reads every block of its kind of every file at once, when there are enough files.
  void ReadAhead(const framework::FileMap& files) override;
  /// "ProviderPolicyParser".
  std::string_view TypeName() const override { return "ProviderPolicyParser"; }

 private:
  std::shared_ptr<FileRecords> records_;
  std::shared_ptr<detail::PolicyReads<runtime::ProviderPolicy>> reads_;
};

/// Makes one node per `module_policy` block.
class ModulePolicyParser final : public Parser {
 public:
  /// A parser that takes each file's shared record from `records`.
  explicit ModulePolicyParser(std::shared_ptr<FileRecords> records);
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// Reads every block of its kind of every file at once, when there are enough files.
  void ReadAhead(const framework::FileMap& files) override;
  /// "ModulePolicyParser".
  std::string_view TypeName() const override { return "ModulePolicyParser"; }

 private:
  std::shared_ptr<FileRecords> records_;
  std::shared_ptr<detail::PolicyReads<runtime::ModulePolicy>> reads_;
};

/// A policy as read, and the diagnostics of reading it.
template <class P>
struct PolicyResult {
  std::shared_ptr<P> Policy;
  vyr::Diagnostics Diags;
};
/// Reads a `resource_policy` block of `file`, its operations and the use of `prior_attrs`.
PolicyResult<runtime::ResourcePolicy> ParseResourcePolicy(const vyr::Block& block,
                                                          const SharedFile& file);
/// Reads a `provider_policy` block of `file`.
PolicyResult<runtime::ProviderPolicy> ParseProviderPolicy(const vyr::Block& block,
                                                          const SharedFile& file);
/// Reads a `module_policy` block of `file`.
PolicyResult<runtime::ModulePolicy> ParseModulePolicy(const vyr::Block& block,
                                                      const SharedFile& file);

/// Whether any expression of `policy` refers to `prior_attrs`, and at most one error, at the
/// first reference: `prior_attrs` with `create` among the operations, or without `operations`.
struct PriorAttrsUsage {
  bool Found = false;
  vyr::Diagnostics Diags;
};
PriorAttrsUsage ValidatePriorAttrsUsage(const runtime::ResourcePolicy& policy, bool hasOperations,
                                        const framework::File& file);

}  // namespace ovpolicy::policy::configs
