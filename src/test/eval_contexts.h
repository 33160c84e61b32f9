// The evaluation contexts that test files are evaluated in: data sources and published resources.
#pragma once

// Thread-safety: stateless functions; every context they return is new and never changed.

#include <initializer_list>
#include <memory>
#include <vector>

#include "test/configs/test_file.h"
#include "test/test_context.h"
#include "vyr/eval_context.h"

namespace ovpolicy::test {

/// A context whose only variable is `data` (type, then name, to each data block's `attrs`
/// value); null when no data block gave a value. Blocks whose `attrs` fail are left out.
std::shared_ptr<const vyr::EvalContext> BuildDataEvalContext(
    const std::vector<configs::Datasource>& blocks);

/// A new context holding the variables and functions of `base` (may be null) and, per resource
/// type, an object of the known, non-null values of `values` by resource name, merged over a
/// same-named object variable of `base`. Of two blocks of one file with the same type and name
/// the later one wins.
std::shared_ptr<const vyr::EvalContext> ResourceEvalContext(const vyr::EvalContext* base,
                                                            const ResourceValues& values);

/// A new context with the variables and functions of each of `sources` (nulls skipped) copied
/// in order, a later entry replacing an earlier one of the same name.
std::shared_ptr<vyr::EvalContext> MergeEvalContexts(
    std::initializer_list<const vyr::EvalContext*> sources);

}  // namespace ovpolicy::test
