// The types of `meta` that trial evaluations give to resource, provider and module policies.
#pragma once

// Thread-safety: built once, before `main`; read-only afterwards.

#include "value/type.h"

namespace ovpolicy::policy::schemavalidate {

/// The stack object: `stack_name`, `deployment_name`, `deployment_group`.
const value::ValueType& StackMetaType();
/// The workspace object: `tags`, a map of strings.
const value::ValueType& WorkspaceMetaType();
/// `meta` of a resource policy.
const value::ValueType& ResourceMetaType();
/// `meta` of a provider policy.
const value::ValueType& ProviderMetaType();
/// `meta` of a module policy.
const value::ValueType& ModuleMetaType();

}  // namespace ovpolicy::policy::schemavalidate
