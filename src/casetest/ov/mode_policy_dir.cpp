// Mode policy-dir: builds a tree of real files in a fresh directory, reads a policy directory
// there through one parser and prints the policy-file records, the readable flag and the
// diagnostics.
#include <algorithm>
#include <filesystem>

#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/print.h"
#include "meta/parse/directory.h"
#include "vyr/vyrparse/parser.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;

ModeResult RunPolicyDir(const CaseFile& file) {
  ModeResult res;
  std::string dir = ".";
  for (const std::string& arg : file.args) {
    if (arg.rfind("dir=", 0) != 0) {
      res.error = "mode \"policy-dir\" takes only dir=SUB, not \"" + arg + "\"";
      return res;
    }
    dir = arg.substr(4);
  }
  WorkTree work(file.Find("tree"));
  if (work.error()) {
    res.error = work.error();
    return res;
  }
  const std::string& root = work.root();
  std::vector<Placeholder> placeholders = work.placeholders();
  dir = ExpandPlaceholders(dir, placeholders);
  // The absolute directory as the reader should make it: joined to the working directory and
  // normalised, with no trailing slash.
  std::string abs = (fs::path(root) / dir).lexically_normal().string();
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  placeholders.insert(placeholders.begin(), Placeholder{abs, "<DIR>"});

  vyr::vyrparse::Parser parser;
  meta::parse::PolicyDirectoryResult read = meta::parse::ReadPolicyDirectory(dir, parser);

  std::vector<std::string> files;
  for (const auto& [record, content] : read.Files) {
    const auto cached = parser.Files().find(record.Path);
    if (cached == parser.Files().end() || cached->second != content || record.Content != content) {
      res.error = "the file of " + record.Path + " is not the parser's";
      return res;
    }
    if (record.EnforcementLevel.has_value() || !record.PolicySetName.empty()) {
      res.error = "the record of " + record.Path + " has a level or a policy-set name";
      return res;
    }
    files.push_back(ExpectationLine(
        record.Name + " path=" + record.Path + " setdir=" + record.PolicySetDirPath, placeholders));
  }
  std::vector<std::string> diags = FormatDiagnostics(read.Diags);
  for (std::string& line : diags) line = ApplyPlaceholders(line, placeholders);
  res.outputs.emplace_back("files", std::move(files));
  res.outputs.emplace_back("readable", std::vector<std::string>{read.Readable ? "true" : "false"});
  res.outputs.emplace_back("diagnostics", std::move(diags));
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "policy-dir",
    "reads a policy directory of real files (tree) in a fresh directory; args: dir=SUB",
    {},
    {"tree"},
    {"files", "readable", "diagnostics"},
    RunPolicyDir}};

}  // namespace
}  // namespace ovpolicy::casetest
