/*
 * Checks schema acquisition with fake schema functions in place of a registry: the limit on
 * parallel work, the order of results, version bounds, cancellation and the text of diagnostics.
 * The fakes are called from the tasks' threads, so what they share is atomic or guarded by a mutex
 * where several can run. The declaration cases go through the full entry point, but end before it
 * loads CLI settings or touches a cache.
 */
#include "validate/acquire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "policy/configs/provider_source.h"

namespace ovpolicy::validate {
namespace {

namespace ps = internal::providerschema;
namespace schemaconvert = internal::schemaconvert;

// Builds a provider as merging would leave it. The source must be valid, since the normalized
// result is used unchecked; an empty `file` gives a provider with no place in the source.
MergedProvider Merged(const std::string& source, std::string file = "main.policy") {
  MergedProvider p;
  p.Addr = policy::configs::NormalizeProviderSource(source).value();
  p.Source = source;
  p.Version = ">= 1.0, < 3.0";
  p.Names = {p.Addr.Type};
  p.Rng = vyr::Range{file, vyr::Pos{2, 3, 10}, vyr::Pos{2, 30, 37}};
  return p;
}

// One resource with an empty object type is enough to follow a schema through to its owner.
ps::VersionedSchema Schema(std::string version, std::string resource) {
  auto s = std::make_shared<schemaconvert::ProviderSchema>();
  s->Resources[resource] = value::ValueType::EmptyObject();
  return ps::VersionedSchema{std::move(version), s};
}

TEST(AcquireTest, FiveProvidersNeverMoreThanFourAtOnceResultsInOrder) {
  std::vector<MergedProvider> providers;
  for (const char* t : {"aa", "bb", "cc", "dd", "ee"})
    providers.push_back(Merged(std::string("acme/") + t));
  std::atomic<int> running{0}, peak{0};
  // The first four calls wait until all four are running, so a pool of four reaches four at
  // once however slowly its tasks start; the fifth can only start when one of them has ended.
  std::mutex mu;
  // `started` is guarded by `mu`. It only grows, so the fifth call finds it at 4 or more and does
  // not wait.
  std::condition_variable cv;
  int started = 0;
  auto fake = [&](const trace::Context&, std::string_view source,
                  std::string_view constraint) -> errors::Result<std::vector<ps::VersionedSchema>> {
    int now = ++running;
    // Raises the peak to `now` unless another thread already set it higher. A failed exchange
    // reloads `p`, so the comparison is made against the newest value.
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {}
    {
      std::unique_lock<std::mutex> lock(mu);
      ++started;
      cv.notify_all();
      // The bound only ends a pool that never runs four at once (then the peak stays below 4).
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return started >= 4; });
    }
    // Counted down after the wait, so the first four calls are all still counted when the fourth
    // arrives and the peak must reach 4.
    --running;
    EXPECT_EQ(constraint, ">= 1.0, < 3.0");
    std::string type(source.substr(source.rfind('/') + 1));
    // The third of five providers fails, which shows that the ones before and after it still get
    // through.
    if (type == "cc") return errors::Error("no matching release");
    if (type == "dd") return std::vector<ps::VersionedSchema>{Schema("1.5.0", type + "_x")};
    return std::vector<ps::VersionedSchema>{
        Schema("1.0.0", type + "_x"), Schema("2.0.0", type + "_x"), Schema("2.5.0", type + "_x")};
  };
  auto res = AcquireWith(trace::Context(), fake, providers);
  // Less than 4 would mean the tasks do not run side by side, more that the limit does not hold.
  EXPECT_EQ(peak.load(), 4);
  ASSERT_EQ(res.Diags.size(), 1u) << res.Diags.Error();
  EXPECT_EQ(res.Diags[0]->Summary, "Could not acquire provider schema");
  EXPECT_EQ(res.Diags[0]->Detail,
            "Provider \"cc\" (acme/cc): no matching release.\nFix the provider source/version "
            "constraint so the provider can be downloaded from the registry.");
  EXPECT_EQ(res.Diags[0]->Subject->Start.Line, 2);
  ASSERT_TRUE(res.Resolved);
  // A failed provider leaves no entry at all, rather than one without versions.
  EXPECT_FALSE(res.Resolved->Providers.contains("cc"));
  const auto& aa = res.Resolved->Providers.at("aa").Versions;
  ASSERT_EQ(aa.size(), 3u);
  // Three versions give a lower end, an unmarked middle and an upper end.
  EXPECT_EQ(aa[0].Bound, Bound::Lower);
  EXPECT_EQ(aa[1].Bound, Bound::Unknown);
  EXPECT_EQ(aa[2].Bound, Bound::Upper);
  EXPECT_EQ(aa[2].Version, "2.5.0");
  // A lone version is not marked as either end.
  EXPECT_EQ(res.Resolved->Providers.at("dd").Versions.at(0).Bound, Bound::Unknown);
  // The last provider had to wait for a place, and its resource still finds its owner.
  EXPECT_EQ(res.Resolved->ResourceOwners.at("ee_x"), "ee");
}

TEST(AcquireTest, EmptyListAndAllFailing) {
  std::atomic<int> calls{0};  // the providers' tasks call at once
  auto failing = [&](const trace::Context&, std::string_view,
                     std::string_view) -> errors::Result<std::vector<ps::VersionedSchema>> {
    ++calls;
    return errors::Error("boom");
  };
  // With no providers the result is empty and the schema function is not called.
  auto none = AcquireWith(trace::Context(), failing, {});
  EXPECT_FALSE(none.Resolved);
  EXPECT_TRUE(none.Diags.empty());
  EXPECT_EQ(calls.load(), 0);
  // The first provider has no file name and the second has one; their diagnostics come back in
  // that order.
  auto all = AcquireWith(trace::Context(), failing, {Merged("acme/aa", ""), Merged("acme/bb")});
  EXPECT_FALSE(all.Resolved);
  ASSERT_EQ(all.Diags.size(), 2u);
  EXPECT_FALSE(all.Diags[0]->Subject.has_value());  // no file name: no subject
  EXPECT_TRUE(all.Diags[1]->Subject.has_value());
}

TEST(ResolveProviderSchemasTest, SaysWhenTheDeclarationsThemselvesFail) {
  // Each policy set declares (local name, source) pairs; no case gets as far as acquiring.
  using Decls = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    std::vector<Decls> sets;
    // Expected both of the `InvalidDeclarations` flag and of the presence of errors, since in
    // these cases the two go together.
    bool invalid;
    const char* summary;  // of the first diagnostic; "" for none
  } cases[] = {
      {"nothing declared", {{}}, false, ""},
      {"invalid source", {{{"thing", "acme/thing/extra/parts"}}}, true, "Invalid provider source"},
      {"one type from two sources",
       {{{"thing", "acme/thing"}}, {{"thing", "other/thing"}}},
       true,
       "Ambiguous provider type in required_providers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PolicySets sets;
    for (std::size_t i = 0; i < c.sets.size(); ++i) {
      auto f = std::make_shared<policy::configs::PolicyFile>();
      // The block is created even when nothing is declared in it, so that case has an empty block
      // and not a missing one.
      f->Policy.RequiredProviders.emplace();
      for (const auto& [local, source] : c.sets[i]) {
        policy::configs::RequiredProvider r;
        r.Source = source;
        r.Version = ">= 1.0, < 2.0";
        f->Policy.RequiredProviders->emplace(local, r);
      }
      // Each policy file gets a path of its own, /p/0 and /p/1, so the sets stay apart and can
      // conflict.
      sets.emplace("/p/" + std::to_string(i), f);
    }
    int progressed = 0;
    const ResolveResult res =
        ResolveProviderSchemas(trace::Context(), sets, [&](int) { ++progressed; });
    EXPECT_EQ(res.InvalidDeclarations, c.invalid);
    EXPECT_EQ(res.Diags.HasErrors(), c.invalid) << res.Diags.Error();
    if (*c.summary != '\0') {
      ASSERT_FALSE(res.Diags.empty());
      EXPECT_EQ(res.Diags[0]->Summary, c.summary);
    }
    EXPECT_FALSE(res.Resolved);
    // Progress is reported just before acquisition, so zero calls show that the run ended earlier.
    EXPECT_EQ(progressed, 0);
  }
  // A provider that cannot be acquired is no fault of the declarations.
  auto failing = [](const trace::Context&, std::string_view,
                    std::string_view) -> errors::Result<std::vector<ps::VersionedSchema>> {
    return errors::Error("no such release");
  };
  const ResolveResult unacquired = AcquireWith(trace::Context(), failing, {Merged("acme/aa")});
  EXPECT_TRUE(unacquired.Diags.HasErrors());
  EXPECT_FALSE(unacquired.InvalidDeclarations);
}

// Both tasks find one of the four places free and do not wait, so this exercises the context check
// made after a place is taken.
TEST(AcquireTest, CancelledContextAcquiresNothing) {
  auto c = trace::Context().WithCancel();
  c.Cancel();
  // A plain int is enough, because no task is expected to reach the function.
  int calls = 0;
  auto fake = [&](const trace::Context&, std::string_view,
                  std::string_view) -> errors::Result<std::vector<ps::VersionedSchema>> {
    ++calls;
    return std::vector<ps::VersionedSchema>{};
  };
  auto res = AcquireWith(c.Ctx, fake, {Merged("acme/aa"), Merged("acme/bb")});
  EXPECT_EQ(calls, 0);
  // Each provider reports the cancellation for itself, so there are two diagnostics and not one
  // for the whole run.
  ASSERT_EQ(res.Diags.size(), 2u);
  EXPECT_NE(res.Diags[0]->Detail.find("context cancelled"), std::string::npos)
      << res.Diags[0]->Detail;
}

TEST(AcquireErrorDiagTest, AuthenticationNamesTokenVariable) {
  // A host with a hyphen, dots and a port covers each rule for the variable name: the hyphen is
  // doubled to "__", dots become "_" and the colon stays.
  auto p = Merged("my-reg.example.com:8443/acme/thing");
  auto d = AcquireErrorDiag(errors::Error("registry said 401 Unauthorized"), p);
  EXPECT_EQ(d->Summary, "Provider registry authentication required");
  EXPECT_EQ(d->Detail,
            "Provider \"thing\" (my-reg.example.com:8443/acme/thing) could not be acquired: "
            "registry said 401 Unauthorized.\n\nThe my-reg.example.com:8443 registry requires "
            "authentication. Run `orvane login my-reg.example.com:8443` or set "
            "OV_TOKEN_my__reg_example_com:8443, then re-run validation.");
  EXPECT_EQ(AcquireErrorDiag(errors::Error("403 Forbidden"), p)->Summary,
            "Provider registry authentication required");
  EXPECT_FALSE(NeedsAuth(nullptr));
  errors::Error other("unauthorized lowercase");
  // Lower-case text does not count as a refused login.
  EXPECT_FALSE(NeedsAuth(&other));
}

}  // namespace
}  // namespace ovpolicy::validate
