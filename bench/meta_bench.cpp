// Command inputs: reading a policy directory of 100 small files and building the policy inputs
// of 1,000 input flags, each beside a baseline measured in the same run (reading the same files'
// bytes; copying the same pairs into a map).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "flags/flag_set.h"
#include "meta/inputs/inputs.h"
#include "meta/parse/directory.h"
#include "vyr/vyrparse/parser.h"

namespace {

namespace fs = std::filesystem;

// Also the number of files the directory reader must return, so the README added by PolicyDir must
// not be counted.
constexpr int kFiles = 100;
constexpr int kInputs = 1000;

// A directory of 100 small policy files, removed at exit.
class PolicyDir {
 public:
  // Writes 20 JSON files (i = 0, 5, ... 95) and 80 native ones. The suffix and the content both
  // depend on i % 5 == 0, and the two tests must stay the same or a file would hold the wrong
  // syntax for its name.
  PolicyDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/meta_bench.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name =
          path_ + "/p" + std::to_string(i) + (i % 5 == 0 ? ".policy.json" : ".policy.vyr");
      // The stream closes at the end of each turn of the loop, so the content is on file before
      // anything reads it.
      std::ofstream out(name);
      if (i % 5 == 0) {
        out << "{\"resource_policy\": {\"avo_instance\": {\"tags\": {\"enforce\": "
               "{\"condition\": \"${attrs.tags != null}\"}}}}}\n";
      } else {
        // The % binds tighter than <<, so file 11 gets the threshold 4. The index in the label
        // gives each native policy its own name.
        out << "resource_policy \"avo_instance\" \"tags_" << i << "\" {\n"
            << "  filter = attrs.instance_type != \"t2.micro\"\n"
            << "  enforce {\n"
            << "    condition = attrs.tags != null && length(attrs.tags) > " << i % 7 << "\n"
            << "    error_message = \"instances need tags\"\n"
            << "  }\n"
            << "}\n";
      }
      files_.push_back(name);
    }
    // A file that is not a policy, which the directory reader has to pass over. It is left out of
    // files_, so the byte baseline does not read it.
    std::ofstream(path_ + "/README.md") << "not a policy\n";
  }
  ~PolicyDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Created on the first call and shared, so both directory benchmarks read the same files. The
// static object's destructor removes them at normal exit.
const PolicyDir& Dir() {
  static const PolicyDir dir;
  return dir;
}

void BM_ReadPolicyDirectory100(benchmark::State& state) {
  const PolicyDir& dir = Dir();
  for (auto _ : state) {
    // A new parser for each pass, so nothing kept by an earlier one can shorten the work.
    ovpolicy::vyr::vyrparse::Parser parser;
    auto read = ovpolicy::meta::parse::ReadPolicyDirectory(dir.path(), parser);
    if (read.Files.size() != kFiles || !read.Diags.empty()) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadPolicyDirectory100)->Unit(benchmark::kMillisecond);

// Baseline: open and read the same 100 files' bytes, without listing or parsing.
void BM_ReadBytes100(benchmark::State& state) {
  const PolicyDir& dir = Dir();
  // Larger than any of the generated files, so a file normally takes one read for its bytes and a
  // second that returns 0 to end the loop.
  char buf[4096];
  for (auto _ : state) {
    std::size_t total = 0;
    for (const std::string& f : dir.files()) {
      const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadBytes100)->Unit(benchmark::kMillisecond);

// Returns flag and value in turn, so values sit at the odd positions, which BM_MapCopy1000 relies
// on. For i = 3 it adds "--input" and "name_3=[1, 2, 3]", for i = 4 "-input" and "name_4=value 4".
std::vector<std::string> InputArgs() {
  std::vector<std::string> args;
  for (int i = 0; i < kInputs; ++i) {
    args.push_back(i % 2 == 0 ? "-input" : "--input");
    args.push_back("name_" + std::to_string(i) + "=" +
                   (i % 3 == 0 ? "[1, 2, 3]" : "value " + std::to_string(i)));
  }
  return args;
}

void BM_ToPolicyOpts1000Flags(benchmark::State& state) {
  ovpolicy::flags::FlagSet set("test");
  auto in = ovpolicy::meta::inputs::Flags(set);
  // Parse returns a value that tests true on failure. It runs once, outside the loop, because only
  // ToPolicyOpts is measured here.
  if (set.Parse(InputArgs())) state.SkipWithError("flags rejected");
  // One variable names an input that a flag also sets. The check for exactly kInputs results
  // therefore also shows that name_1 is not counted twice.
  const std::vector<std::string> env = {"PATH=/usr/bin", "OVPOLICY_INPUT_name_1=env", "HOME=/root"};
  for (auto _ : state) {
    ovpolicy::vyr::vyrparse::Parser parser;
    auto opts = in->ToPolicyOpts(parser, env);
    if (opts.Inputs.size() != kInputs) state.SkipWithError("wrong result");
    benchmark::DoNotOptimize(opts);
  }
}
BENCHMARK(BM_ToPolicyOpts1000Flags)->Unit(benchmark::kMicrosecond);

// The flag parse of the same 2,000 arguments, which the command does before ToPolicyOpts.
void BM_ParseFlags1000Inputs(benchmark::State& state) {
  const std::vector<std::string> args = InputArgs();
  for (auto _ : state) {
    // The set and its input flags are rebuilt for each pass, so every parse starts with no values
    // and the timing includes the registration.
    ovpolicy::flags::FlagSet set("test");
    auto in = ovpolicy::meta::inputs::Flags(set);
    if (set.Parse(args)) state.SkipWithError("flags rejected");
    benchmark::DoNotOptimize(in);
  }
}
BENCHMARK(BM_ParseFlags1000Inputs)->Unit(benchmark::kMicrosecond);

// Baseline: copy the same 1,000 name and text pairs into an ordered map.
void BM_MapCopy1000(benchmark::State& state) {
  ovpolicy::meta::inputs::Values values;
  const std::vector<std::string> args = InputArgs();
  // Starts at 1 and steps by 2 to skip the flag names, so Set receives texts such as "name_1=value
  // 1".
  for (std::size_t i = 1; i < args.size(); i += 2) values.Set(args[i]);
  for (auto _ : state) {
    std::map<std::string, std::string> copy;
    for (const auto& [name, text] : values.Items()) copy[name] = text;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_MapCopy1000)->Unit(benchmark::kMicrosecond);

}  // namespace
