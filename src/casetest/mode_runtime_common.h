// What the policy runtime modes share: the `refs` and `target` sections.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "casetest/casefile.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/context.h"
#include "policy/runtime/evaluation_data.h"
#include "value/typed_value.h"

namespace ovpolicy::casetest {

/// One stored reference: `input.NAME` or `local.NAME` and its value (the invalid value for
/// `= invalid`).
struct RuntimeRef {
  std::shared_ptr<const policy::runtime::addrs::Referenceable> Ref;
  value::TypedValue Value;
};

/// The references of a `refs` section, or the first problem with it.
struct RuntimeRefs {
  std::vector<RuntimeRef> Refs;
  std::optional<std::string> Error;
};

/// Reads one reference per line (blank lines and lines starting with `#` are skipped):
/// `input.NAME [: TYPE] = VALUE [@{MARK}]` or `local.NAME ...` with VALUE in the notation of
/// `vars` (evaluated with the policy function table), or `... = invalid`. No section: none.
RuntimeRefs ParseRuntimeRefs(const Section* section);

/// The target of a `target` section: `attrs`, `meta` and `prior_attrs` (each optional; `attrs`
/// and `meta` default to the empty object, `prior_attrs` to the invalid value).
struct RuntimeTarget {
  value::TypedValue Attrs;
  value::TypedValue Meta;
  value::TypedValue PriorAttrs;
  std::optional<std::string> Error;
};

/// Reads the section as a `vars` section and takes its `attrs`, `meta` and `prior_attrs`; other
/// names are helpers that later lines may use (`u = unknown` before `attrs = {u = u}`).
RuntimeTarget ParseRuntimeTarget(const Section* section);

/// Stores every reference in `ctx`.
void StoreRuntimeRefs(const RuntimeRefs& refs, policy::runtime::Context& ctx);

/// The `refs` and `target` sections of a case, or the first problem with them.
struct RuntimeSections {
  RuntimeRefs Refs;
  RuntimeTarget Target;
  std::optional<std::string> Error;
};

/// Reads the case's `refs` and `target` sections.
RuntimeSections ReadRuntimeSections(const CaseFile& file);

/// Evaluation options whose target is `target`'s.
policy::runtime::EvaluationOptions TargetOptions(const RuntimeTarget& target);

/// The value of `[: TYPE] = VALUE [@{MARK}]` in the notation of `vars` (or `= invalid`).
std::optional<std::string> ParseRuntimeValue(std::string_view rest, value::TypedValue& out);

/// Calls `fn` with each line of `text` that is neither blank nor a comment (`#`), trimmed;
/// stops at the first error it returns, which comes back prefixed "line N: ".
std::optional<std::string> ForEachCaseLine(
    std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& fn);

}  // namespace ovpolicy::casetest
