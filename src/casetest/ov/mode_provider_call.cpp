// Mode provider-call: the schema call through the plugin host to a provider that serves the
// case's response (ovtestplugin --provider): the negotiated version and the response, or the
// error, and no process left running once the call has returned.
#include <fstream>
#include <string>
#include <vector>

#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/temp_dir.h"
#include "internal/providerprobe/probe.h"

namespace ovpolicy::casetest {
namespace {

ModeResult RunProviderCall(const CaseFile& file) {
  ModeResult res;
  std::string peer = "cpp";
  std::vector<std::string> extra;
  long timeoutMs = 60000;
  for (const std::string& arg : file.args) {
    if (arg.rfind("peer=", 0) == 0) {
      peer = arg.substr(5);
    } else if (arg.rfind("version=", 0) == 0) {
      extra.insert(extra.end(), {"--version", arg.substr(8)});
    } else if (arg.rfind("pad=", 0) == 0) {
      extra.insert(extra.end(), {"--pad", arg.substr(4)});
    } else if (arg.rfind("timeout=", 0) == 0) {
      timeoutMs = std::stol(arg.substr(8));
    } else {
      res.error = "unknown argument " + arg;
      return res;
    }
  }
  if (peer != "cpp") {
    res.skip = "no provider peer \"" + peer + "\" is built here";
    return res;
  }
  TempDir dir;
  const std::string responseFile = dir.path() + "/response.txt";
  {
    std::ofstream out(responseFile, std::ios::binary);
    const Section* response = file.Find("response");
    out << response->content;
  }
  std::vector<std::string> args = {"--provider"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(responseFile);
  const auto probe =
      internal::providerprobe::Probe(OVTESTPLUGIN, args, std::chrono::milliseconds(timeoutMs));
  std::vector<std::string> result;
  if (probe.version != 0) result.push_back("version " + std::to_string(probe.version));
  if (probe.text) {
    for (const std::string& line : SplitLines(*probe.text)) result.push_back(line);
  }
  if (probe.error) result.push_back("error: " + *probe.error);
  res.outputs.emplace_back("result", std::move(result));
  res.outputs.emplace_back(
      "processes",
      std::vector<std::string>{std::to_string(internal::providerprobe::RunningChildren()) +
                               " running"});
  return res;
}

const ModeRegistrar kRegistrar{Mode{
    "provider-call",
    "the schema call through the plugin host to ovtestplugin --provider serving the case's "
    "response (text format, never or unimplemented); args: peer=cpp version=N timeout=MS pad=BYTES",
    {"response"},
    {},
    {"result", "processes"},
    RunProviderCall}};

}  // namespace
}  // namespace ovpolicy::casetest
