#include "test/callbacks.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::test {
namespace {

using value::TypedValue;
using Lookup = value::Expected<TypedValue, errors::Error>;
using FilterPairs = std::vector<std::pair<std::string, TypedValue>>;

// The filter object's attributes, marks removed.
FilterPairs filterPairs(const TypedValue& filter) {
  const TypedValue plain = filter.UnmarkDeep().first;
  if (!plain.IsKnown() || plain.IsNull()) return {};
  const value::ValueType& t = plain.Type();
  if (!t.IsObject() && !t.IsMap()) return {};
  return plain.AsValueMap();
}

// The attribute `name` of an object or map candidate, or none.
std::optional<TypedValue> attributeOf(const TypedValue& candidate, const std::string& name) {
  if (!candidate.IsKnown() || candidate.IsNull()) return std::nullopt;
  const value::ValueType& t = candidate.Type();
  if (t.IsObject()) {
    if (!t.HasAttribute(name)) return std::nullopt;
    return candidate.GetAttr(name);
  }
  if (t.IsMap()) {
    const TypedValue key = value::StringVal(name);
    if (!candidate.HasIndex(key).True()) return std::nullopt;
    return candidate.Index(key);
  }
  return std::nullopt;
}

// Whether every filter attribute is an attribute of the candidate with an equal, wholly known
// value. Unknown values on either side are no match, never a failure.
bool matches(const TypedValue& candidate, const FilterPairs& filter) {
  if (filter.empty()) return true;
  const TypedValue plain = candidate.UnmarkDeep().first;
  for (const auto& [name, want] : filter) {
    const std::optional<TypedValue> got = attributeOf(plain, name);
    if (!got || !got->IsWhollyKnown() || !want.IsWhollyKnown()) return false;
    if (!value::Equals(*got, want).True()) return false;
  }
  return true;
}

// Evaluates a block's `attrs` (an empty object without one); an error value on failure.
Lookup blockValue(const std::shared_ptr<const vyr::Attribute>& attrs, const vyr::EvalContext* ctx) {
  if (!attrs || !attrs->Expr) return value::EmptyObjectVal();
  vyr::ValueResult r = attrs->Expr->Value(ctx);
  if (r.Diags.HasErrors()) return errors::Error(r.Diags.Error());
  return std::move(r.Value);
}

// The sources of the lookups and the context they evaluate `attrs` in, made on first use.
// Thread-safety: safe from any thread; the context is made by the first caller that needs it.
class Sources {
 public:
  explicit Sources(LookupSources in) : In(std::move(in)) {}

  /// The context of `attrs` evaluations; safe from any thread.
  const vyr::EvalContext* Ctx() const {
    if (In.Ctx != nullptr || !In.MakeCtx) return In.Ctx.get();
    std::call_once(made_, [this] { ctx_ = In.MakeCtx(); });
    return ctx_.get();
  }

  const LookupSources In;

 private:
  mutable std::once_flag made_;
  mutable std::shared_ptr<const vyr::EvalContext> ctx_;  // written once, under `made_`
};

}  // namespace

policy::lang::Callbacks MakeCallbacks(LookupSources sources) {
  auto src = std::make_shared<const Sources>(std::move(sources));
  policy::lang::Callbacks cb;
  cb.GetResources = [src](const trace::Context&, std::string_view type,
                          const TypedValue& filter) -> Lookup {
    std::vector<TypedValue> found;
    if (src->In.Resources != nullptr) {
      const FilterPairs wanted = filterPairs(filter);
      for (const configs::Resource& res : *src->In.Resources) {
        if (res.Type != type) continue;
        TypedValue candidate;
        const TypedValue* prepared = nullptr;
        if (src->In.Prepared != nullptr) {
          if (auto it = src->In.Prepared->find(&res); it != src->In.Prepared->end())
            prepared = &it->second;
        }
        if (prepared != nullptr) {
          if (!prepared->IsKnown()) continue;
          candidate = prepared->IsNull() ? value::EmptyObjectVal() : *prepared;
        } else {
          Lookup v = blockValue(res.Attrs, src->Ctx());
          if (!v) return v.error();
          candidate = std::move(v).value();
        }
        if (matches(candidate, wanted)) found.push_back(std::move(candidate));
      }
    }
    if (found.empty()) return value::ListValEmpty(value::ValueType::Dynamic());
    return value::TupleVal(std::move(found)).value();
  };
  cb.GetDataSource = [src](const trace::Context&, std::string_view type,
                           const TypedValue& filter) -> Lookup {
    if (src->In.Datasources != nullptr) {
      const FilterPairs wanted = filterPairs(filter);
      for (const configs::Datasource& data : *src->In.Datasources) {
        if (data.Type != type) continue;
        Lookup v = blockValue(data.Attrs, src->Ctx());
        if (!v) return v.error();
        if (matches(v.value(), wanted)) return v;
      }
    }
    return errors::Error("datasource with requested type and attributes not found");
  };
  return cb;
}

}  // namespace ovpolicy::test
