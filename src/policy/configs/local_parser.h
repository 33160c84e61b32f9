// Locals: the parser of top-level `locals` blocks, the routines that read any `locals` block,
// and the check that keeps the target out of set-level locals.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/configs/parser_types.h"
#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/local_expression.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: parsers keep no state between calls; the records they fill belong to the preparing
// thread.
namespace ovpolicy::policy::configs {

template <class Read>
struct BlockReads;
class FileRecords;

namespace detail {
/// One top-level `locals` block as read ahead: its locals and what each needs of the set.
struct LocalsRead;
}  // namespace detail

/// Makes one node per set-level local; a name already declared in the set is an error.
class LocalParser final : public Parser {
 public:
  /// A parser that takes each file's shared record from `records`.
  explicit LocalParser(std::shared_ptr<FileRecords> records);
  ParseResult Parse(const trace::Context& ctx, const framework::File& file, PolicyFiles& data,
                    const vyr::BodyPtr& body) override;
  /// Reads every top-level `locals` block of every file at once, when there are enough files.
  void ReadAhead(const framework::FileMap& files) override;
  /// "LocalParser".
  std::string_view TypeName() const override { return "LocalParser"; }

 private:
  std::shared_ptr<FileRecords> records_;
  std::shared_ptr<BlockReads<detail::LocalsRead>> reads_;
};

/// The locals of one `locals` block, in source order, and the diagnostics of reading it.
struct LocalsResult {
  std::vector<runtime::LocalExpressionPtr> Locals;
  vyr::Diagnostics Diags;
};
/// The locals of `block` of `file` owned by resource policy `policy`, or set-level ones
/// without it.
LocalsResult ParseLocals(const vyr::Block& block, const addrs::ResourcePolicy* policy,
                         const SharedFile& file);
/// The locals of `block` of `file` owned by provider policy `policy`.
LocalsResult ParseLocalsForProvider(const vyr::Block& block, const addrs::ProviderPolicy& policy,
                                    const SharedFile& file);
/// The locals of `block` of `file` owned by module policy `policy`.
LocalsResult ParseLocalsForModule(const vyr::Block& block, const addrs::ModulePolicy& policy,
                                  const SharedFile& file);

/// One "Invalid reference" error per traversal of set-level `local` that starts at `attrs` or
/// `prior_attrs`.
vyr::Diagnostics CheckFileScopeReferences(const runtime::LocalExpression& local,
                                          const framework::File& file);

/// Refuses a policy's own local that reuses the name of a set-level local of its set.
class LocalShadowingValidator final : public Validator {
 public:
  vyr::Diagnostics Validate(const PolicyFiles& data) override;
};

}  // namespace ovpolicy::policy::configs
