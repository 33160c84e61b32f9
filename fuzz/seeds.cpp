// fuzz_seeds OUT_DIR CASE_DIR...: writes the `input` sections of the language case files as
// seed inputs, one directory per fuzz target (OUT_DIR/<target>/), chosen by the case's mode.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/casefile.h"

namespace fs = std::filesystem;
using ovpolicy::casetest::CaseFile;

namespace {

bool HasArg(const CaseFile& f, std::string_view arg) {
  return std::find(f.Args.begin(), f.Args.end(), arg) != f.Args.end();
}

// The fuzz targets whose input format the case's input is written in.
std::vector<std::string> TargetsFor(const CaseFile& f) {
  const std::string& m = f.Mode;
  bool json = HasArg(f, "json");
  if (m.starts_with("json_") || ((m == "decode" || m.starts_with("typeexpr")) && json)) {
    if (m.starts_with("typeexpr")) return {"json_fuzz", "typeexpr_fuzz"};
    return {"json_fuzz"};
  }
  if (m == "content" || m == "decode" || (m == "tree" && HasArg(f, "config")) ||
      (m == "tokens" && !HasArg(f, "expression"))) {
    return {"config_fuzz"};
  }
  if (m.starts_with("legacy-")) return {"legacy_fuzz"};
  if (m == "stderr-relay") return {"relay_fuzz"};
  if (m == "handshake") return {"handshake_fuzz"};
  if (m.starts_with("typeexpr")) return {"typeexpr_fuzz", "expr_fuzz"};
  if (m == "eval" || m == "eval-template" || m == "variables" || m == "tree" || m == "tokens" ||
      m == "template_tokens" || m == "string_literals" || m == "decode-expr" ||
      m == "quoted_string" || m == "ident_tokens") {
    return {"expr_fuzz"};
  }
  return {};
}

// The seeds a case gives: its input, each line of it for the per-line tree cases, and for
// `typeexpr-apply` the type followed by NUL and each value of its `values` section.
std::vector<std::string> SeedsFor(const CaseFile& f, const std::string& target) {
  const ovpolicy::casetest::Section* in = f.Find("input") ? f.Find("input") : f.Find("stdout");
  const std::string& input = in->Content;
  std::vector<std::string> out{input};
  if (f.Mode == "tree" && HasArg(f, "lines")) {
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);) out.push_back(line);
  }
  const auto* values = f.Find("values");
  if (target == "typeexpr_fuzz" && values) {
    std::istringstream lines(values->Content);
    for (std::string line; std::getline(lines, line);) {
      std::size_t eq = line.find(" = ");
      if (eq != std::string::npos) out.push_back(input + '\0' + line.substr(eq + 3));
    }
  }
  return out;
}

// A file name from the case's path below its directory, unique per seed.
std::string SeedName(const fs::path& rel, std::size_t n) {
  std::string name = rel.generic_string();
  std::replace(name.begin(), name.end(), '/', '_');
  return name + "." + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR CASE_DIR...\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::size_t written = 0;
  for (int i = 2; i < argc; ++i) {
    const fs::path root = argv[i];
    std::vector<fs::path> cases;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".case") cases.push_back(e.path());
    }
    std::sort(cases.begin(), cases.end());
    for (const fs::path& path : cases) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto parsed = ovpolicy::casetest::ParseCaseFile(bytes, path.string());
      if (parsed.Error) {
        std::fprintf(stderr, "fuzz_seeds: %s:%s\n", path.c_str(), parsed.Error->c_str());
        return 1;
      }
      if (!parsed.File.Find("input") && !parsed.File.Find("stdout")) continue;
      for (const std::string& target : TargetsFor(parsed.File)) {
        fs::create_directories(out / target);
        std::vector<std::string> seeds = SeedsFor(parsed.File, target);
        for (std::size_t n = 0; n < seeds.size(); ++n) {
          std::ofstream(out / target / SeedName(fs::relative(path, root), n), std::ios::binary)
              << seeds[n];
          ++written;
        }
      }
    }
  }
  std::printf("fuzz_seeds: %zu seeds in %s\n", written, out.c_str());
  return 0;
}
