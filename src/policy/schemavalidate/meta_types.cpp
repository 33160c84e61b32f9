/*
 * Builds five object types in one static object and hands out references to its members. The
 * accessors go through `Types()`, so they share that object and callers need not copy or free what
 * they get.
 */
#include "policy/schemavalidate/meta_types.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ovpolicy::policy::schemavalidate {
namespace {

using value::ValueType;

// An object of string attributes `names`, followed by `more`.
ValueType Strings(std::initializer_list<const char*> names,
                  std::vector<value::Attribute> more = {}) {
  std::vector<value::Attribute> attrs;
  for (const char* n : names) attrs.push_back({n, ValueType::String()});
  for (auto& a : more) attrs.push_back(std::move(a));
  return ValueType::Object(std::move(attrs));
}

// The five types, built together.
struct MetaTypes {
  // Members initialise in declaration order, so `stack` and `workspace` must stay above the three
  // types that embed them.
  ValueType stack = Strings({"stack_name", "deployment_name", "deployment_group"});
  ValueType workspace = ValueType::Object({{"tags", ValueType::Map(ValueType::String())}});
  ValueType resource = Strings({"type", "provider_type", "operation", "module_path"},
                               {{"ovx_stack", stack}, {"ovx_workspace", workspace}});
  ValueType provider = Strings({"type", "name", "alias", "namespace", "source", "version"},
                               {{"ovx_stack", stack}, {"ovx_workspace", workspace}});
  ValueType module = Strings({"source", "version", "address"},
                             {{"ovx_stack", stack}, {"ovx_workspace", workspace}});
};

// The local static is built on the first call. An accessor that runs during another file's static
// initialisation, before `kBuiltAtStart` is set, therefore still gets finished types.
const MetaTypes& Types() {
  static const MetaTypes types;
  return types;
}

// Builds the types while the program starts, so no finder ever builds them.
[[maybe_unused]] const MetaTypes& kBuiltAtStart = Types();

}  // namespace

const value::ValueType& StackMetaType() { return Types().stack; }
const value::ValueType& WorkspaceMetaType() { return Types().workspace; }
const value::ValueType& ResourceMetaType() { return Types().resource; }
const value::ValueType& ProviderMetaType() { return Types().provider; }
const value::ValueType& ModuleMetaType() { return Types().module; }

}  // namespace ovpolicy::policy::schemavalidate
