// The host certificate of automatic mutual TLS: generateCert (target: at most 5 ms) beside the
// bare P-521 key generation it starts with, timed alternately so both see the same load.
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "plugrine/cert.h"

namespace {

using ovpolicy::bench::PairedMedians;
using ovpolicy::bench::ThreadCpuSeconds;

void BM_GenerateCertVsKeyOnly(benchmark::State& state) {
  PairedMedians(
      state, "generateCert",
      [] {
        const double t0 = ThreadCpuSeconds();
        auto made = ovpolicy::plugrine::GenerateCert();
        benchmark::DoNotOptimize(made);
        return ThreadCpuSeconds() - t0;
      },
      "p521_key",
      [] {
        const double t0 = ThreadCpuSeconds();
        EVP_PKEY* key = EVP_EC_gen("P-521");
        benchmark::DoNotOptimize(key);
        EVP_PKEY_free(key);
        return ThreadCpuSeconds() - t0;
      });
}

BENCHMARK(BM_GenerateCertVsKeyOnly)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
