/*
 * Turns declared providers into resolved schemas and gathers what goes wrong as diagnostics.
 * Declarations are merged first; without errors there, the CLI settings are loaded, stale cache
 * files removed and an acquirer set up. One task per provider then takes a place in a shared
 * limit, gets its schemas and fills its own slot, so one provider's failure does not stop the
 * others. The slots are read in provider order once the tasks are joined, so the outcome does not
 * depend on which task ended first.
 */
#include "validate/acquire.h"

#include <condition_variable>
#include <optional>
#include <stop_token>

#include "internal/archive/stale.h"
#include "internal/cliconfig/cli_config_file.h"
#include "internal/providerschema/fetch_schema.h"
#include "internal/schemacache/schema_cache.h"
#include "sync/mutex.h"
#include "unicode/quote.h"
#include "value/text.h"
#include "workpool/pool.h"

namespace ovpolicy::validate {
namespace {

namespace ps = internal::providerschema;
namespace cliconfig = internal::cliconfig;
namespace archive = internal::archive;

// A counting limit whose waiters also wake when the context is stopped.
class countingLimit {
 public:
  explicit countingLimit(std::size_t places) : free_(places) {}

  // Takes a place; false when `stop` fired first.
  bool acquire(const std::stop_token& stop) {
    sync::MutexLock lock(mu_);
    // The count is tested again after each wake, since another task may have taken the place
    // before this one got the lock back.
    while (free_ == 0) {
      if (!lock.Wait(cv_, stop)) return false;
    }
    --free_;
    return true;
  }
  // Gives a place back.
  void release() {
    {
      sync::MutexLock lock(mu_);
      ++free_;
    }
    // Notifying after the lock is let go means the woken task need not wait for this one to leave.
    // One place was freed, so one waiter is enough.
    cv_.notify_one();
  }

 private:
  sync::Mutex mu_;
  std::condition_variable_any cv_;
  std::size_t free_ OV_GUARDED_BY(mu_);
};

// What one task leaves behind: contributions or a diagnostic, or neither when the provider's
// schema list is empty.
struct acquired {
  std::vector<ProviderContribution> contribs;
  vyr::DiagnosticPtr diag;
};

// The search goes on after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as it would match without end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size())) {
    s.replace(i, from.size(), to);
  }
  return s;
}

}  // namespace

// The match is on the message text and is case-sensitive; a null error needs no login.
bool NeedsAuth(const errors::Error* err) {
  if (!err) return false;
  const std::string& text = err->Message();
  return text.find("Unauthorized") != std::string::npos ||
         text.find("Forbidden") != std::string::npos;
}

vyr::DiagnosticPtr AcquireErrorDiag(const errors::Error& err, const MergedProvider& p) {
  std::optional<vyr::Range> subject;
  // An empty file name means the provider has no known place in the source, so the diagnostic gets
  // no subject.
  if (!p.Rng.Filename.Str().empty()) subject = p.Rng;
  std::string type = unicode::Quote(p.Addr.Type);
  if (NeedsAuth(&err)) {
    std::string host = p.Addr.Hostname.ForDisplay();
    // A hyphen becomes two underscores and a dot one, which keeps a-b and a.b apart:
    // my-reg.example.com gives OV_TOKEN_my__reg_example_com. Other characters, such as the colon
    // before a port, stay.
    std::string var = "OV_TOKEN_" + replaceAll(replaceAll(host, "-", "__"), ".", "_");
    return vyr::MakeDiagnostic(vyr::DiagError, "Provider registry authentication required",
                               "Provider " + type + " (" + p.Source +
                                   ") could not be acquired: " + err.Message() + ".\n\nThe " +
                                   host + " registry requires authentication. Run `orvane login " +
                                   host + "` or set " + var + ", then re-run validation.",
                               subject);
  }
  return vyr::MakeDiagnostic(vyr::DiagError, "Could not acquire provider schema",
                             "Provider " + type + " (" + p.Source + "): " + err.Message() +
                                 ".\nFix the provider source/version constraint so the provider "
                                 "can be downloaded from the registry.",
                             subject);
}

ResolveResult AcquireWith(const trace::Context& ctx, const SchemasFunc& schemas,
                          const std::vector<MergedProvider>& providers) {
  ResolveResult out;
  if (providers.empty()) return out;
  // Sized before the tasks start and not resized afterwards, so each task can hold a reference to
  // its slot without a lock.
  std::vector<acquired> slots(providers.size());
  countingLimit limit(kAcquireLimit);
  {
    std::vector<workpool::Task> tasks;
    tasks.reserve(providers.size());
    for (std::size_t i = 0; i < providers.size(); ++i) {
      // The index and the provider are copied for each task; the rest is captured by reference and
      // must outlive the join at the end of this block.
      tasks.emplace_back([&, i, p = providers[i]] {
        acquired& slot = slots[i];
        // No place was taken when this fails, so the task returns without reaching the release
        // below.
        if (!limit.acquire(ctx.StopToken())) {
          slot.diag = AcquireErrorDiag(ctx.Err().value_or(errors::Error("context cancelled")), p);
          return;
        }
        // A free place is handed out without looking at the stop token, so a context that is
        // already cancelled has to be caught here.
        if (auto err = ctx.Err()) {
          slot.diag = AcquireErrorDiag(*err, p);
        } else if (auto res = schemas(ctx, p.Source, p.Version); !res.ok()) {
          slot.diag = AcquireErrorDiag(res.error(), p);
        } else {
          const auto& list = res.value();
          std::size_t k = list.size();
          for (std::size_t n = 0; n < k; ++n) {
            // With three versions the bounds are Lower, Unknown, Upper. A single version is both
            // ends at once and is marked Unknown. This relies on the list being in ascending
            // order.
            Bound bound = k < 2        ? Bound::Unknown
                          : n == 0     ? Bound::Lower
                          : n == k - 1 ? Bound::Upper
                                       : Bound::Unknown;
            ProviderContribution c;
            c.Type = p.Addr.Type;
            c.LocalNames = p.Names;
            c.Bound = bound;
            c.Version = list[n].Version;
            // A version without a schema still contributes its type, names and version.
            if (list[n].Schema) {
              c.Config = list[n].Schema->Provider;
              c.Resources = list[n].Schema->Resources;
              c.DataSources = list[n].Schema->DataSources;
            }
            slot.contribs.push_back(std::move(c));
          }
        }
        limit.release();
      });
    }
  }  // every task joined here
  std::vector<ProviderContribution> contribs;
  for (auto& slot : slots) {
    if (slot.diag) out.Diags.Append(slot.diag);
    for (auto& c : slot.contribs) contribs.push_back(std::move(c));
  }
  // When nothing was contributed, the result stays null but keeps the diagnostics gathered above.
  if (contribs.empty()) return out;
  out.Resolved = NewResolvedSchemas(contribs);
  out.Diags.Extend(out.Resolved->Diagnostics);
  return out;
}

ResolveResult AcquireSchemas(const trace::Context& ctx, const ps::Acquirer& acquirer,
                             const std::vector<MergedProvider>& providers) {
  return AcquireWith(
      ctx,
      [&acquirer](const trace::Context& c, std::string_view source, std::string_view constraint) {
        return acquirer.SchemasForRange(c, source, constraint);
      },
      providers);
}

ResolveResult ResolveProviderSchemas(const trace::Context& ctx, const PolicySets& sets,
                                     const std::function<void(int)>& progress) {
  MergeResult merged = MergeRequiredProviders(sets);
  ResolveResult out;
  out.Diags = merged.Diags;
  // Returning here leaves the CLI settings and the caches untouched and reports no progress.
  if (out.Diags.HasErrors()) {
    out.InvalidDeclarations = true;
    return out;
  }
  out.Diags.Extend(RequiredProviderWarnings(merged.Providers));
  if (merged.Providers.empty()) return out;

  std::shared_ptr<const cliconfig::CLIConfig> config;
  if (auto loaded = cliconfig::LoadCLIConfig(); loaded.ok()) {
    config = loaded.value();
  } else {
    // An unreadable config is a warning only: `config` stays null and acquisition goes ahead
    // without it.
    out.Diags.Append(vyr::MakeDiagnostic(
        vyr::DiagWarning, "Could not read Orvane CLI config",
        loaded.error().Message() +
            ".\nProvider installation settings (mirrors, credentials, dev_overrides) will be "
            "ignored."));
  }
  if (progress) progress(static_cast<int>(merged.Providers.size()));
  // What runs that died without their cleanup left in the cache goes before this run adds to it.
  archive::RemoveStaleTemporaries(ps::DefaultCacheDir());
  internal::schemacache::RemoveStaleTemporaries(ps::DefaultSchemaCacheDir());
  ps::Acquirer acquirer = ps::NewAcquirer(
      ps::DefaultCacheDir(), config,
      [](const trace::Context& c, const std::string& exe) { return ps::FetchSchema(c, exe); });
  // These fields are set before the acquirer is shared, because the tasks use it at the same time.
  acquirer.SchemaCacheDir = ps::DefaultSchemaCacheDir();
  acquirer.PrivateBase = ps::PrivateCacheBase();
  ResolveResult acquiredRes = AcquireSchemas(ctx, acquirer, merged.Providers);
  out.Diags.Extend(acquiredRes.Diags);
  // `InvalidDeclarations` stays false on this path even if every provider failed, which lets
  // callers tell the two failures apart.
  out.Resolved = std::move(acquiredRes.Resolved);
  return out;
}

}  // namespace ovpolicy::validate
