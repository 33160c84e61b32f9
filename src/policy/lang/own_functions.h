// The functions the policy language implements itself, one maker per function.
#pragma once

#include "policy/lang/callbacks.h"
#include "policy/lang/function_helpers.h"
#include "trace/context.h"
#include "value/type.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::policy::lang {

// Collections (collection_functions.cpp).
FunctionPtr MakeOne();
FunctionPtr MakeAllTrue();
FunctionPtr MakeAnyTrue();
/// A conversion function to `target` (tolist: a list of any type, toset: a set of any type).
FunctionPtr MakeConversion(const value::ValueType& target);

// Values and marks (value_functions.cpp).
FunctionPtr MakeType();
FunctionPtr MakeValueToString();
FunctionPtr MakeSensitive();
FunctionPtr MakeNonSensitive();
FunctionPtr MakeIsSensitive();

// Texts and patterns (text_functions.cpp).
FunctionPtr MakeStartsWith();
FunctionPtr MakeEndsWith();
FunctionPtr MakeContainsSubstring();
FunctionPtr MakeRegexMatch();

// Time and versions (time_functions.cpp, semver_functions.cpp).
FunctionPtr MakeTimestamp();
FunctionPtr MakeTimeCmp();
FunctionPtr MakeSemverCmp();
FunctionPtr MakeSemverConstraint();

// Host rows (host_functions.cpp), bound to one table's context and callbacks.
FunctionPtr MakeGetResources(const trace::Context& ctx, const Callbacks& callbacks);
FunctionPtr MakeGetDataSource(const trace::Context& ctx, const Callbacks& callbacks);
// The same rows serving the evaluation bound to the calling thread (`HostScope`).
FunctionPtr MakeBoundGetResources();
FunctionPtr MakeBoundGetDataSource();

}  // namespace ovpolicy::policy::lang
