// Mode handshake: a generated plugin script writes the case's bytes on standard output; the
// client's start and its log are compared, and no process the script started may outlive the
// client.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "casetest/args.h"
#include "casetest/mode.h"
#include "casetest/output_text.h"
#include "casetest/ov/leftovers.h"
#include "casetest/ov/temp_dir.h"
#include "plugrine/callers.h"
#include "plugrine/client.h"
#include "vyrlog/logger.h"

namespace ovpolicy::casetest {
namespace {

// A single-quoted shell word holding `bytes` as printf octal escapes.
std::string PrintfOctal(std::string_view bytes) {
  std::string out = "'";
  for (unsigned char c : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  }
  return out + "'";
}

// The script: "stderr TEXT" lines, the standard output bytes, then the end the case asks for.
// "child" ends in a child that the script waits for, as a wrapper without exec does;
// "grandchild" first leaves a sleeping process in the background that holds the pipes.
std::optional<std::string> Script(const std::string& stdoutBytes, const Section* after) {
  std::string script = "#!/bin/sh\n";
  std::string end = "exec sleep 60\n";
  for (const std::string& line : SectionLines(after)) {
    if (line.rfind("stderr ", 0) == 0) {
      script += "printf " + PrintfOctal(line.substr(7) + "\n") + " >&2\n";
    } else if (line == "child") {
      end = "sleep 60\n";
    } else if (line == "grandchild") {
      script += "sleep 60 &\n";
    } else if (line.rfind("exit ", 0) == 0) {
      end = "exit " + std::to_string(std::atoi(line.c_str() + 5)) + "\n";
    } else if (line == "close") {
      end = "exec 1>&-\nexec sleep 60\n";
    } else if (line == "sleep") {
      end = "exec sleep 60\n";
    } else if (!line.empty()) {
      return std::nullopt;
    }
  }
  if (!stdoutBytes.empty()) script += "printf " + PrintfOctal(stdoutBytes) + "\n";
  return script + end;
}

ModeResult RunHandshake(const CaseFile& file) {
  ModeResult res;
  std::string kind = "provider";
  long timeoutMs = 0;
  std::optional<std::vector<std::string>> allowed;
  bool multiplex = false;
  const auto list = [&allowed](std::string_view text) {
    allowed.emplace();
    for (std::size_t start = 0; !text.empty();) {
      const std::size_t comma = text.find(',', start);
      allowed->emplace_back(text.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return std::optional<std::string>();
  };
  if (auto err = ParseArgs(file, {Text("kind=", kind),
                                  Number("timeout=", timeoutMs),
                                  {"allowed=", list},
                                  Flag("multiplex", multiplex)})) {
    return ModeError(*err);
  }
  if (kind != "policy" && kind != "provider") {
    return ModeError("mode \"handshake\": kind is policy or provider");
  }
  TempDir dir;
  if (dir.Path().empty()) return ModeError("cannot make a temporary directory");
  auto script = Script(file.Find("stdout")->Content, file.Find("after"));
  if (!script) {
    return ModeError(
        "section after: each line is \"exit N\", \"close\", \"sleep\", \"child\", \"grandchild\" "
        "or "
        "\"stderr TEXT\"");
  }
  const std::string path = dir.Path() + "/plugin";
  {
    std::ofstream out(path, std::ios::binary);
    out << *script;
  }
  chmod(path.c_str(), 0755);

  auto logged = std::make_shared<vyrlog::MemoryOutput>();
  vyrlog::LoggerOptions opts;
  opts.Name = "plugin";
  opts.Level = vyrlog::Level::Debug;
  opts.DisableTime = true;
  opts.Output = logged;
  auto logger = vyrlog::New(opts);
  auto config = kind == "policy"
                    ? plugrine::PolicyPluginConfig(path, vyrlog::DiscardOutput(), logger)
                    : plugrine::ProviderPluginConfig(path, logger);
  config->Managed = false;
  if (timeoutMs > 0) config->StartTimeout = std::chrono::milliseconds(timeoutMs);
  if (allowed) config->AllowedProtocols = *allowed;
  config->GRPCBrokerMultiplex = multiplex;

  if (!BecomeSubreaper()) {
    return ModeError(std::string("cannot become the reaper of orphaned processes: ") +
                     std::strerror(errno));
  }
  const std::set<pid_t> before = ChildPids();
  std::string pid;
  std::vector<std::string> result;
  {
    auto client = plugrine::NewClient(config);
    auto addr = client->Start();
    pid = client->ID();
    if (addr.ok()) {
      result.push_back("ok protocol=" + client->GetProtocol() +
                       " version=" + std::to_string(client->NegotiatedVersion()) +
                       " network=" + addr.value().Network + " address=" + addr.value().Address);
    } else {
      const std::vector<std::string> lines = SplitLines(addr.error().Message());
      for (std::size_t i = 0; i < lines.size(); ++i) {
        result.push_back((i == 0 ? "error: " : "  | ") + lines[i]);
      }
    }
    // The client ends a process that still runs and joins its threads.
  }
  // Nothing the plugin started may outlive the client: not a wrapper's child, not a grandchild.
  if (const std::vector<ChildProcess> left = EndLeftovers(std::chrono::milliseconds(300), before);
      !left.empty()) {
    std::string text = "processes outlived the client:";
    for (const ChildProcess& c : left) text += " [" + c.Command + "]";
    return ModeError(text);
  }
  const std::vector<Placeholder> ph{
      {path, "<PLUGIN>"}, {"pid=" + pid, "pid=<PID>"}, {"id=" + pid, "id=<PID>"}};
  for (std::string& line : result) line = ApplyPlaceholders(line, ph);
  // Three threads log: the relay (logger plugin.plugin), the starting thread and the waiter,
  // whose one line tells of the exit. Each thread's lines are in order, but not with the
  // others': the relay's come first, then the starting thread's, then the exit.
  std::vector<std::string> relay, own, exit;
  for (const std::string& line : SplitLines(logged->Text())) {
    if (line.find(" plugin.plugin") != std::string::npos) {
      relay.push_back(line);
    } else if (line.find(" plugin: plugin process exited") != std::string::npos) {
      exit.push_back(line);
    } else {
      own.push_back(line);
    }
  }
  std::string joined;
  for (const auto* part : {&relay, &own, &exit}) {
    for (const std::string& line : *part) joined += line + "\n";
  }
  res.Outputs.emplace_back("result", result);
  res.Outputs.emplace_back("log", ExpectationLines(joined, ph));
  return res;
}

const ModeTable kModes{
    {Mode{"handshake",
          "starts a generated plugin script and reads its handshake with the settings of a caller; "
          "args: kind=policy|provider timeout=MS allowed=grpc,netrpc multiplex",
          {"stdout"},
          {"after"},
          {"result", "log"},
          RunHandshake}}};

}  // namespace
}  // namespace ovpolicy::casetest
