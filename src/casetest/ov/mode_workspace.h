// The workspace that the providers and cli modes build for a case: files with zips, example
// providers and mirror releases, three scripted servers with their request log, the placeholders
// that stand for ports, the directory and the platform, and the listing of a cache directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "casetest/output_text.h"
#include "casetest/ov/mode_workspace_files.h"
#include "casetest/script.h"
#include "http/testserver/scripted.h"

namespace ovpolicy::casetest {

/// The three scripted servers of a case: two HTTPS ones (the fixture CA) and a plain one.
struct Servers {
  /// With `http2` the HTTPS servers speak HTTP/2 only.
  explicit Servers(bool http2 = false) : Https(true, http2), Https2(true, http2), Plain(false) {}

  http::testserver::ScriptedServer Https;
  http::testserver::ScriptedServer Https2;
  http::testserver::ScriptedServer Plain;

  /// Starts all three.
  void Start();
  /// The server named by the word after GET: "2", "plain", or null for another word.
  http::testserver::ScriptedServer* Pick(const std::string& which);
};

/// Scripts the servers from `GET [2|plain] PATH` lines, each followed by indented answers
/// `STATUS [redirect=URL] [truncate=N] [nolength] [delay=MS] [BODY]` (BODY `@file:PATH` below
/// `root`).
std::optional<std::string> ScriptServers(const std::vector<std::string>& lines,
                                         const std::string& root, Servers& s);

/// One line per distinct request `SERVER|SERVER2|PLAIN TARGET auth="VALUE"|none [extra=NAMES]`,
/// in byte order, ` xN` for repeats.
std::vector<std::string> RequestLines(Servers& s);

/// `SERVER|SERVER2|PLAIN N` for each server that accepted N > 0 TCP connections.
std::vector<std::string> ConnectionLines(Servers& s);

/// The output placeholders of a workspace below `root` (URLs and hosts of the servers, the
/// names of their token variables, the directory, the platform), longest forms first.
std::vector<Placeholder> WorkspacePlaceholders(const std::string& root, Servers& s);

/// `text` with every placeholder of `WorkspacePlaceholders` (and the lone `@OS@` and `@ARCH@`)
/// put back.
std::string ExpandWorkspace(std::string text, const std::vector<Placeholder>& placeholders);

/// Every path below `dir`, relative to it, in byte order; directories end in "/" (followed by
/// " (mode 0NNN)" when their mode is not 0755), named pipes in " (fifo)", executable files are
/// marked " *".
std::vector<std::string> TreeLines(const std::string& dir);

}  // namespace ovpolicy::casetest
