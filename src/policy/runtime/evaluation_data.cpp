#include "policy/runtime/evaluation_data.h"

#include <utility>

#include "policy/lang/functions.h"
#include "policy/plugins/connect.h"
#include "policy/plugins/source_path.h"
#include "policy/runtime/plugin_function.h"
#include "policy/runtime/policy_scope.h"
#include "sync/light_mutex.h"
#include "value/value.h"

namespace ovpolicy::policy::runtime {
namespace {

// The last element of `dir`.
std::string LastElement(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  std::size_t slash = dir.rfind('/');
  return std::string(slash == std::string_view::npos || dir.size() == 1 ? dir
                                                                        : dir.substr(slash + 1));
}

// The file record of the policy set at `dir`: one made before on this thread for the same
// directory, else a new one. Records are immutable once made, so evaluations share them.
// Thread-safety: the last record is kept per thread, never shared but by its immutable record.
std::shared_ptr<const framework::File> SetFileRecord(std::string_view dir) {
  thread_local std::shared_ptr<const framework::File> last;
  if (last && last->Path == dir) return last;
  auto file = std::make_shared<framework::File>();
  file->Path = std::string(dir);
  file->Name = LastElement(dir);
  last = std::move(file);
  return last;
}

}  // namespace

void FileEvaluationData::AppendDiagnostics(const vyr::Diagnostics& diags) const {
  data_->AppendFileDiagnostics(diags);
}

EvaluationData::EvaluationData(EvaluationOptions opts)
    : opts_(std::move(opts)), store_(opts_.TrimDetail) {
  if (IsInvalid(opts_.PriorAttrs)) opts_.PriorAttrs = value::EmptyObjectVal();
  if (opts_.Launcher == nullptr) opts_.Launcher = plugins::DefaultLauncher().get();
}

EvaluationData::~EvaluationData() {
  // An evaluation that ended without `CloseWithDetails` still stops what it started.
  if (!closed_) {
    for (const auto& [dir, started] : activePlugins_) started.Stop();
  }
}

lang::HostScope EvaluationData::BindHost() const {
  static const lang::Callbacks kNone;
  return lang::HostScope(opts_.Ctx, opts_.Callbacks != nullptr ? *opts_.Callbacks : kNone);
}

std::shared_ptr<const lang::Input> EvaluationData::GetInput(std::string_view name) const {
  if (!opts_.Inputs) return nullptr;
  auto it = opts_.Inputs->find(name);
  return it == opts_.Inputs->end() ? nullptr : it->second;
}

FileDataResult EvaluationData::GetFileData(const trace::Context& ctx, std::string_view dir) {
  FileDataResult out;
  // An entry once made never changes but for its context's references, which lock on their own.
  if (Files::value_type* first = firstFile_.load(std::memory_order_acquire);
      first != nullptr && first->first == dir) {
    out.Data = &first->second;
    return out;
  }
  sync::LightMutexLock lock(mu_);
  if (auto it = files_.find(dir); it != files_.end()) {
    out.Data = &it->second;
    return out;
  }
  // The shared table serves a set without plugin functions as it is; a set with some gets a
  // copy with its plugins' rows added.
  FunctionTable functions = lang::SharedFunctions();
  if (opts_.Sources) {
    if (auto srcs = opts_.Sources->find(dir); srcs != opts_.Sources->end()) {
      const std::map<std::string, plugins::FunctionMap, std::less<>>* listed = nullptr;
      if (opts_.Functions) {
        if (auto f = opts_.Functions->find(dir); f != opts_.Functions->end()) listed = &f->second;
      }
      std::optional<vyr::EvalContext::FunctionMap> table;
      // Name order, so plugin starts and their diagnostics are the same on every run.
      for (const auto& [name, source] : srcs->second) {
        plugins::PluginPtr plugin = PluginLocked(ctx, dir, name, source, out.Diags);
        if (!plugin || listed == nullptr) continue;
        auto fns = listed->find(name);
        if (fns == listed->end()) continue;
        for (const auto& [fname, fn] : fns->second) {
          if (!table) table.emplace(*functions);
          table->insert_or_assign("plugin::" + name + "::" + fname,
                                  PluginFunction(opts_.Ctx, plugin, fname, fn));
        }
      }
      if (table)
        functions = std::make_shared<const vyr::EvalContext::FunctionMap>(std::move(*table));
    }
  }
  auto setCtx =
      std::make_shared<Context>(Context::Init{nullptr, std::move(functions), SetFileRecord(dir),
                                              opts_.Attrs, opts_.Meta, opts_.PriorAttrs});
  // A map's entries stay where they are made: the pointer handed out stays valid.
  auto made = files_.try_emplace(files_.end(), std::string(dir), std::move(setCtx), *this);
  if (files_.size() == 1) firstFile_.store(&*made, std::memory_order_release);
  out.Data = &made->second;
  return out;
}

plugins::PluginPtr EvaluationData::PluginLocked(const trace::Context& ctx, std::string_view dir,
                                                std::string_view name, std::string_view source,
                                                vyr::Diagnostics& diags) {
  if (auto it = opts_.ExternalPlugins.find(name); it != opts_.ExternalPlugins.end()) {
    return it->second;
  }
  auto active = activePlugins_.find(dir);
  if (active != activePlugins_.end()) {
    if (auto p = active->second.Get(name)) return p;
  }
  plugins::SetupResult res = opts_.Launcher->Setup(ctx, name, plugins::JoinSourcePath(dir, source));
  diags.Extend(res.Diags);
  if (!res.Plugin) return nullptr;
  if (active == activePlugins_.end())
    active = activePlugins_.emplace(std::string(dir), plugins::Plugins()).first;
  active->second.Set(std::string(name), res.Plugin);
  return res.Plugin;
}

std::shared_ptr<PolicyScope>* EvaluationData::ScopeSlotLocked(const void* policy) {
  for (ScopeSlot& slot : fewScopes_) {
    if (slot.Policy.load(std::memory_order_relaxed) == policy) return &slot.Scope;
  }
  if (manyScopes_.empty()) return nullptr;
  auto it = manyScopes_.find(policy);
  return it == manyScopes_.end() ? nullptr : &it->second;
}

void EvaluationData::SetPolicyScope(const void* policy, std::shared_ptr<PolicyScope> scope) {
  std::shared_ptr<PolicyScope> replaced;  // freed after the lock is given back
  sync::LightMutexLock lock(scopesMu_);
  if (std::shared_ptr<PolicyScope>* slot = ScopeSlotLocked(policy)) {
    replaced = std::exchange(*slot, std::move(scope));
    return;
  }
  for (ScopeSlot& slot : fewScopes_) {
    if (slot.Policy.load(std::memory_order_relaxed) != nullptr) continue;
    slot.Scope = std::move(scope);
    slot.Policy.store(policy, std::memory_order_release);
    return;
  }
  manyScopes_.emplace(policy, std::move(scope));
}

PolicyScope* EvaluationData::PolicyScopeOf(const void* policy) const {
  for (const ScopeSlot& slot : fewScopes_) {
    if (slot.Policy.load(std::memory_order_acquire) == policy) return slot.Scope.get();
  }
  sync::LightMutexLock lock(scopesMu_);
  if (manyScopes_.empty()) return nullptr;
  auto it = manyScopes_.find(policy);
  return it == manyScopes_.end() ? nullptr : it->second.get();
}

void EvaluationData::ReleasePolicyScope(const void* policy) {
  std::shared_ptr<PolicyScope> released;  // freed after the lock is given back
  sync::LightMutexLock lock(scopesMu_);
  for (ScopeSlot& slot : fewScopes_) {
    if (slot.Policy.load(std::memory_order_relaxed) != policy) continue;
    slot.Policy.store(nullptr, std::memory_order_relaxed);
    released = std::move(slot.Scope);
    return;
  }
  auto it = manyScopes_.find(policy);
  if (it == manyScopes_.end()) return;
  released = std::move(it->second);
  manyScopes_.erase(it);
}

void EvaluationData::AppendFileDiagnostics(const vyr::Diagnostics& diags) {
  if (diags.empty()) return;
  sync::LightMutexLock lock(mu_);
  fileDiagnostics_.Extend(diags);
}

std::vector<PolicyEvaluationDetail> EvaluationData::CloseWithDetails() {
  // Called once the walk is over, when the lock is free; taking it is what makes reading the
  // plugins and the file diagnostics sound for any caller.
  sync::LightMutexLock lock(mu_);
  closed_ = true;
  for (const auto& [dir, started] : activePlugins_) started.Stop();
  // The store is not read after the close: its details move out rather than being copied.
  std::vector<PolicyEvaluationDetail> out = store_.TakeAll();
  if (!fileDiagnostics_.empty()) {
    PolicyEvaluationDetail file;
    file.Address = std::string(kSystemFileAddress);
    file.Result =
        fileDiagnostics_.HasErrors() ? types::EvaluateResult::Error : types::EvaluateResult::Allow;
    file.Diagnostics = fileDiagnostics_;
    out.push_back(std::move(file));
  }
  return out;
}

std::unique_ptr<EvaluationData> NewEvaluationData(EvaluationOptions opts) {
  return std::make_unique<EvaluationData>(std::move(opts));
}

}  // namespace ovpolicy::policy::runtime
