// Mode provider-call: the schema call through the plugin host to a provider that serves the
// case's response (ovtestplugin --provider): the negotiated version and the response, or the
// error, and no process left running once the call has returned.
#include <google/protobuf/util/json_util.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/node_peer.h"
#include "casetest/ov/proto_maps.h"
#include "casetest/ov/temp_dir.h"
#include "casetest/script.h"
#include "errors/error.h"
#include "internal/ovplugin5/ovplugin5.pb.h"
#include "internal/ovplugin6/ovplugin6.pb.h"
#include "internal/providerprobe/probe.h"
#include "internal/providerserver/schema_service.h"
#include "platform/sanitizers.h"

namespace ovpolicy::casetest {
namespace {

// The value after `flag` in `args`, or empty.
std::string Flag(const std::vector<std::string>& args, const std::string& flag) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return "";
}

// The Node peer reads the response as JSON with the proto field names: the case's text-format
// response is converted for the version the peer announces (6 unless forced), padded alike.
errors::Result<std::string> NodeResponse(const std::string& text,
                                         const std::vector<std::string>& extra) {
  const std::string forced = Flag(extra, "--version");
  const int version = forced.empty() ? 6 : std::atoi(forced.c_str());
  if (version != 5 && version != 6) return std::string("never");
  auto answer = internal::providerserver::ParseSchemaAnswer(version, text);
  if (!answer.ok()) return answer.error();
  if (answer.value().Response == nullptr) return text;
  google::protobuf::Message* m = answer.value().Response.get();
  if (const std::string pad = Flag(extra, "--pad"); !pad.empty()) {
    const auto* meta = m->GetDescriptor()->FindFieldByName("provider_meta");
    google::protobuf::Message* block = m->GetReflection()->MutableMessage(m, meta);
    const auto* blockField = block->GetDescriptor()->FindFieldByName("block");
    block = block->GetReflection()->MutableMessage(block, blockField);
    block->GetReflection()->SetString(
        block, block->GetDescriptor()->FindFieldByName("description"),
        std::string(static_cast<size_t>(std::atol(pad.c_str())), 'x'));
  }
  std::string json;
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  if (!google::protobuf::util::MessageToJsonString(*m, &json, options).ok()) {
    return errors::Error("cannot write the response as JSON");
  }
  return json;
}

ModeResult RunProviderCall(const CaseFile& file) {
  ModeResult res;
  std::string peer = "cpp";
  std::vector<std::string> extra;
  long timeoutMs = 60000;
  const auto passOn = [&extra](std::string flag) {
    return [&extra, flag](std::string_view v) {
      extra.insert(extra.end(), {flag, std::string(v)});
      return std::optional<std::string>();
    };
  };
  if (auto err = ParseArgs(file, {Text("peer=", peer),
                                  {"version=", passOn("--version")},
                                  {"pad=", passOn("--pad")},
                                  Number("timeout=", timeoutMs)})) {
    return ModeError(*err);
  }
  if (peer != "cpp" && peer != "node") return ModeError("unknown peer " + peer);
  std::string content = file.Find("response")->Content;
  // The response is read in text format (by the provider, or here for the Node peer) and the
  // answer printed in it.
  if (!platform::kProtobufMapReflection &&
      (NamesMapField(*::ovplugin5::GetProviderSchema::Response::descriptor(), content) ||
       NamesMapField(*::ovplugin6::GetProviderSchema::Response::descriptor(), content))) {
    res.Skip = platform::kNoProtobufMapReflection;
    return res;
  }
  TempDir dir;
  const std::string responseFile = dir.Path() + "/response.txt";
  std::string executable = OVTESTPLUGIN;
  std::vector<std::string> args = {"--provider"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(responseFile);
  if (peer == "node") {
    if (auto missing = NodePeerMissing(NODE_PEER)) return ModeError(*missing);
    auto json = NodeResponse(content, extra);
    if (!json.ok()) return ModeError(json.error().Message());
    content = json.value();
    executable = NODE_PEER;
    args.clear();
  }
  std::ofstream(responseFile, std::ios::binary) << content;
  // Variables for the peer processes started while it lives (empty: left unset).
  ScopedEnv peerEnv;
  if (peer == "node") {
    peerEnv.Set("OVPEER_SCHEMA", responseFile);
    if (const std::string v = Flag(extra, "--version"); !v.empty())
      peerEnv.Set("OVPEER_VERSION", v);
  }
  const auto probe =
      internal::providerprobe::Probe(executable, args, std::chrono::milliseconds(timeoutMs));
  std::vector<std::string> result;
  if (probe.Version != 0) result.push_back("version " + std::to_string(probe.Version));
  if (probe.Text) {
    for (const std::string& line : SplitLines(*probe.Text)) result.push_back(line);
  }
  if (probe.Error) {
    // A call that runs out of time fails on whichever side's timer fires first: the client's
    // gRPC library says "Deadline Exceeded", the Node peer's server "Deadline exceeded". Which
    // one wins is not the subject of a case: it is written in the client's words.
    std::string error = *probe.Error;
    constexpr std::string_view kPeerDeadline = "gRPC status DEADLINE_EXCEEDED: Deadline exceeded";
    if (peer == "node" && error == kPeerDeadline) {
      error = "gRPC status DEADLINE_EXCEEDED: Deadline Exceeded";
    }
    result.push_back("error: " + error);
  }
  res.Outputs.emplace_back("result", std::move(result));
  res.Outputs.emplace_back(
      "processes", std::vector<std::string>{
                       std::to_string(internal::providerprobe::RunningChildren()) + " running"});
  return res;
}

const ModeTable kModes{
    {Mode{"provider-call",
          "the schema call through the plugin host to a provider serving the case's response (text "
          "format, never or unimplemented): ovtestplugin --provider (peer=cpp) or the Node peer "
          "(peer=node); args: peer=cpp|node version=N timeout=MS pad=BYTES",
          {"response"},
          {},
          {"result", "processes"},
          RunProviderCall}}};

}  // namespace
}  // namespace ovpolicy::casetest
