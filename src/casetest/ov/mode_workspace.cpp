/*
 * Turns a case's text into scripted HTTP answers, and turns what the servers and the disk then
 * hold into lines that stay the same from run to run. ScriptServers parses the script and gives
 * each path its answers; RequestLines and ConnectionLines later read the logs of those same
 * servers. WorkspacePlaceholders pairs values that vary, such as ports and the root, with fixed
 * names, and ExpandWorkspace applies these pairs in reverse to put real values into case text.
 * TreeLines stands apart and needs just a directory.
 */
#include "casetest/ov/mode_workspace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "casetest/escape.h"
#include "internal/cliconfig/cli_config.h"
#include "platform/platform.h"

namespace ovpolicy::casetest {
namespace {

namespace fs = std::filesystem;
namespace cliconfig = internal::cliconfig;
using http::testserver::ScriptedResponse;
using http::testserver::ScriptedServer;

// One scripted answer: STATUS [redirect=URL] [truncate=N] [nolength] [delay=MS] [trickle=MS]
// [BODY].
std::optional<std::string> ParseResponse(const std::string& line, const std::string& root,
                                         ScriptedResponse& r) {
  std::size_t i = 0;
  // Skips spaces and returns the next word but leaves `i` at its start. The caller moves on only
  // after accepting the word, so the word that ends the options is still there to begin the body.
  auto word = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t j = std::min(line.find(' ', i), line.size());
    std::string w = line.substr(i, j - i);
    return w;
  };
  const std::string status = word();
  if (status.empty() || status.find_first_not_of("0123456789") != std::string::npos)
    return "bad status in \"" + line + "\"";
  r.Status = std::stoi(status);
  i += status.size();
  // Options come in any order and the first other word starts the body. " 200 delay=50 hello
  // world" gives status 200, a delay of 50 ms and the body "hello world". A body cannot begin with
  // a word that reads as an option.
  while (true) {
    std::string w = word();
    if (w.rfind("redirect=", 0) == 0) {
      r.Redirect = w.substr(9);
    } else if (w.rfind("truncate=", 0) == 0) {
      r.Truncate = std::stol(w.substr(9));
    } else if (w == "nolength") {
      r.NoLength = true;
    } else if (w.rfind("delay=", 0) == 0) {
      // Capped at 30 seconds, so delay=60000 waits 30000 ms; trickle has the same cap.
      r.Delay = std::chrono::milliseconds(std::min(std::stol(w.substr(6)), 30000L));
    } else if (w.rfind("trickle=", 0) == 0) {
      r.Trickle = std::chrono::milliseconds(std::min(std::stol(w.substr(8)), 30000L));
    } else {
      break;
    }
    i += w.size();
  }
  while (i < line.size() && line[i] == ' ') ++i;
  std::string body = line.substr(i);
  // The file is read now, not when a request arrives, so it must exist before the servers are
  // scripted. An absolute path is used as it is.
  if (body.rfind("@file:", 0) == 0) {
    fs::path p(body.substr(6));
    if (p.is_relative()) p = fs::path(root) / p;
    std::ifstream in(p, std::ios::binary);
    if (!in) return "cannot read " + p.string();
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  r.Body = std::move(body);
  return std::nullopt;
}

}  // namespace

void Servers::Start() {
  Https.Start();
  Https2.Start();
  Plain.Start();
}

// The first HTTPS server has no word here: ScriptServers takes it when GET is followed by the path
// alone, and turns null into an error.
ScriptedServer* Servers::Pick(const std::string& which) {
  if (which == "2") return &Https2;
  if (which == "plain") return &Plain;
  return nullptr;
}

std::optional<std::string> ScriptServers(const std::vector<std::string>& lines,
                                         const std::string& root, Servers& s) {
  ScriptedServer* server = nullptr;
  std::string path;
  std::vector<ScriptedResponse> responses;
  // Hands the gathered answers to the current server and path. Before the first GET line there is
  // no server, so nothing is added. The clear gives the moved-from vector a known state again.
  auto flush = [&] {
    if (server != nullptr) server->Add(path, std::move(responses));
    responses.clear();
  };
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ' ') {
      if (server == nullptr) return "response \"" + line + "\" before any GET line";
      ScriptedResponse r;
      if (auto err = ParseResponse(line, root, r)) return err;
      responses.push_back(std::move(r));
      continue;
    }
    // Must come before `server` and `path` change, or the answers would be filed under the next
    // path.
    flush();
    std::string err;
    auto w = UnquotedWords(line, err);
    if (!w) return err;
    if (w->size() < 2 || (*w)[0] != "GET" || w->size() > 3)
      return "expected GET [2|plain] PATH, got \"" + line + "\"";
    // "GET 2 /x" has three words and goes through Pick; "GET /x" has two and means the first HTTPS
    // server.
    server = w->size() == 3 ? s.Pick((*w)[1]) : &s.Https;
    if (server == nullptr) return "unknown server \"" + (*w)[1] + "\"";
    path = w->back();
  }
  flush();
  return std::nullopt;
}

std::vector<std::string> RequestLines(Servers& s) {
  // The map counts equal lines and sorts them, so the order in which requests arrived does not
  // show. Two equal requests give one line ending in " x2".
  std::map<std::string, int> counts;
  const std::pair<const char*, ScriptedServer*> all[] = {
      {"SERVER", &s.Https}, {"SERVER2", &s.Https2}, {"PLAIN", &s.Plain}};
  for (const auto& [name, server] : all) {
    for (const auto& req : server->Log()) {
      std::string auth = "none";
      std::vector<std::string> extra;
      for (const auto& [h, v] : req.Headers) {
        // Header names are case-insensitive, so they are compared and listed in lower case.
        std::string lower = h;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower == "authorization") {
          auth = QuoteBytes(v);
        } else if (lower == "user-agent") {
          // The expected user agent is left out; a different one is shown with its value, while
          // other extra headers show just their names.
          if (v != "orvane-policy-cli") extra.push_back(h + "=" + QuoteBytes(v));
        } else if (lower != "host") {
          extra.push_back(lower);
        }
      }
      // Sorted before the line is built, so requests that differ only in header order count as
      // equal.
      std::sort(extra.begin(), extra.end());
      std::string line = std::string(name) + " " + req.Target + " auth=" + auth;
      if (!extra.empty()) {
        line += " extra=";
        for (std::size_t i = 0; i < extra.size(); ++i) line += (i ? "," : "") + extra[i];
      }
      ++counts[line];
    }
  }
  std::vector<std::string> out;
  for (const auto& [line, n] : counts)
    out.push_back(n > 1 ? line + " x" + std::to_string(n) : line);
  return out;
}

// A count below the number of requests shows that connections were reused.
std::vector<std::string> ConnectionLines(Servers& s) {
  std::vector<std::string> out;
  const std::pair<const char*, ScriptedServer*> all[] = {
      {"SERVER", &s.Https}, {"SERVER2", &s.Https2}, {"PLAIN", &s.Plain}};
  for (const auto& [name, server] : all) {
    if (const int n = server->Accepted(); n > 0)
      out.push_back(std::string(name) + " " + std::to_string(n));
  }
  return out;
}

std::vector<Placeholder> WorkspacePlaceholders(const std::string& root, Servers& s) {
  const std::string host = "127.0.0.1:" + std::to_string(s.Https.Port());
  const std::string host2 = "127.0.0.1:" + std::to_string(s.Https2.Port());
  const std::string hostP = "127.0.0.1:" + std::to_string(s.Plain.Port());
  return {
      {"https://" + host, "@SERVER@"},
      {"https://" + host2, "@SERVER2@"},
      {"http://" + hostP, "@PLAIN@"},
      {cliconfig::TokenEnvName(host), "@TOKENVAR@"},
      {cliconfig::TokenEnvName(host2), "@TOKENVAR2@"},
      {cliconfig::TokenEnvName(hostP), "@TOKENVARP@"},
      {host, "@HOST@"},
      {host2, "@HOST2@"},
      {hostP, "@HOSTP@"},
      {root, "@TMP@"},
      {std::string(platform::kPlatform), "@PLATFORM@"},
      {std::string(platform::kOS) + "/" + std::string(platform::kArch), "@OS@/@ARCH@"},
  };
}

std::string ExpandWorkspace(std::string text, const std::vector<Placeholder>& placeholders) {
  std::vector<Placeholder> expand = placeholders;
  // Added for expansion alone: as an output placeholder, a bare system name would also match
  // inside ordinary words.
  expand.push_back({std::string(platform::kOS), "@OS@"});
  expand.push_back({std::string(platform::kArch), "@ARCH@"});
  for (const Placeholder& p : expand) {
    // Runs from To back to From and steps over the inserted value, so a value is not searched
    // again for the same placeholder.
    for (std::size_t at = 0; (at = text.find(p.To, at)) != std::string::npos; at += p.From.size()) {
      text.replace(at, p.To.size(), p.From);
    }
  }
  return text;
}

std::vector<std::string> TreeLines(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Errors end the walk without a message; a directory that does not exist gives an empty list.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), dir).string();
    // Looks at the entry itself, so a symbolic link to a directory gets no "/".
    const auto st = it->symlink_status();
    if (fs::is_directory(st)) {
      rel += "/";
      // The mask keeps the set-id and sticky bits, so a directory of mode 01777 is listed with "
      // (mode 1777)".
      const auto mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
      if (mode != 0755) {
        char buf[24];
        std::snprintf(buf, sizeof buf, " (mode %04o)", mode);
        rel += buf;
      }
    } else if (fs::is_fifo(st)) {
      rel += " (fifo)";
    } else if ((st.permissions() & fs::perms::owner_exec) != fs::perms::none) {
      rel += " *";
    }
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ovpolicy::casetest
