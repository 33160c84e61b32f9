// Provider installation: hashing while copying a 100 MB archive, the content hash and the
// unpacking of a 50 MB archive, and the signature check of a registry checksum list.
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/archive/archive.h"
#include "internal/archive/signature.h"
#include "internal/mirror/mirror.h"

namespace archive = ovpolicy::internal::archive;
namespace cliconfig = ovpolicy::internal::cliconfig;
namespace mirror = ovpolicy::internal::mirror;
namespace registry = ovpolicy::internal::registry;

namespace {

// The lambda runs once, on the first call, so every benchmark in the process shares one directory.
// mkdtemp fills in the X's of the string in place, and later calls return that same path.
const std::string& Dir() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/install_bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

// The same seed gives the same bytes, so inputs don't vary between runs. Only whole 8-byte words
// are filled: with n = 416101 the last 5 bytes stay zero.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// A zip of `mb` megabytes: the executable and 63 other files, deflated (random data, so the
// archive is about as large as its content).
std::string MakeZip(const std::string& path, std::size_t mb) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) std::abort();
  // The final 0 given to zip_source_buffer leaves ownership of the buffers here. Growing the
  // vector moves the strings, and buffers this large stay at the same address, so the pointers
  // already handed over remain valid.
  static std::vector<std::string> keep;  // the sources read the buffers at close
  // For mb = 50, total is 52428800, exe 26214400 and other 416101; the division drops 37 bytes.
  const std::size_t total = mb << 20, exe = total / 2, other = (total - exe) / 63;
  keep.push_back(RandomBytes(exe, 1));
  zip_file_add(z, "orvane-provider-w_v1.0.0",
               zip_source_buffer(z, keep.back().data(), keep.back().size(), 0), 0);
  for (int i = 0; i < 63; ++i) {
    keep.push_back(RandomBytes(other, 2 + i));
    const std::string name = "docs/file" + std::to_string(i);
    zip_file_add(z, name.c_str(), zip_source_buffer(z, keep.back().data(), keep.back().size(), 0),
                 0);
  }
  if (zip_close(z) != 0) std::abort();
  // Must come after zip_close, which still reads these buffers.
  keep.clear();
  return path;
}

// A file that can't be opened gives an empty string, not an error.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void BM_CopyMirrorArchive100MB(benchmark::State& state) {
  cliconfig::Mirror mirror;
  mirror.Location = Dir() + "/mirror";
  std::filesystem::create_directories(mirror.Location);
  {
    // The inner block closes the stream, so the whole file is flushed before the first copy. 100
    // chunks of 1 MiB match the 100 << 20 bytes reported per iteration.
    std::ofstream f(mirror.Location + "/big.zip", std::ios::binary);
    const std::string chunk = RandomBytes(std::size_t{1} << 20, 7);
    for (int i = 0; i < 100; ++i) f << chunk;
  }
  registry::Registry registry(
      std::make_shared<const ovpolicy::http::Client>(registry::RegistryClientOptions()));
  for (auto _ : state) {
    auto copy = mirror::CopyMirrorArchive({}, registry, mirror, "big.zip", Dir() + "/plugins");
    if (!copy.ok()) state.SkipWithError(copy.error().Message().c_str());
    benchmark::DoNotOptimize(copy);
    // Each iteration starts without the previous copy; the removal is part of the measured time.
    if (copy.ok()) std::filesystem::remove(copy.value().Path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (100 << 20));
}

void BM_ContentHash50MB(benchmark::State& state) {
  // Static, so the archive is built once, before the timed loop, even if the function is run
  // again.
  static const std::string zip = MakeZip(Dir() + "/fifty.zip", 50);
  for (auto _ : state) {
    auto h = archive::ContentHash(zip);
    if (!h.ok()) state.SkipWithError(h.error().Message().c_str());
    benchmark::DoNotOptimize(h);
  }
}

void BM_Unzip50MB(benchmark::State& state) {
  static const std::string zip = MakeZip(Dir() + "/fifty2.zip", 50);
  for (auto _ : state) {
    auto files = archive::Unzip(zip, Dir() + "/out");
    if (!files.ok()) state.SkipWithError(files.error().Message().c_str());
    // Deleting the output isn't timed, and the next iteration unpacks into a fresh directory.
    state.PauseTiming();
    std::filesystem::remove_all(Dir() + "/out");
    state.ResumeTiming();
  }
}

void BM_VerifyShasums(benchmark::State& state) {
  const std::string data = BENCH_DATA;
  const std::string list = Read(data + "/SHASUMS"), sig = Read(data + "/SHASUMS.sig"),
                    key = Read(data + "/key.asc");
  // A true result means an error. Checking once up front keeps the loop from timing a failed
  // verification.
  if (archive::VerifyShasums(list, sig, {key}))
    state.SkipWithError("the bench signature does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(archive::VerifyShasums(list, sig, {key}));
}

// A fixed count of 10 skips the library's search for an iteration count; real time includes
// waiting on the disk.
BENCHMARK(BM_CopyMirrorArchive100MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ContentHash50MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Unzip50MB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_VerifyShasums)->Unit(benchmark::kMillisecond);

}  // namespace
