// Mode "render": diagnostic boxes exactly as `PrintDiagnostics` writes them to standard error.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "casetest/args.h"
#include "casetest/eval_functions.h"
#include "casetest/mode.h"
#include "casetest/mode_eval_vars.h"
#include "casetest/mode_render_diags.h"
#include "casetest/output_text.h"
#include "casetest/print.h"
#include "meta/streams/streams.h"
#include "vyr/json/file.h"
#include "vyr/vyrparse/parser.h"
#include "vyr/vyrsyntax/body_nodes.h"

namespace ovpolicy::casetest {
namespace {

namespace streams = meta::streams;

struct RenderArgs {
  int width = 0;  // 0: the width of a stream that is no terminal
  bool plain = false;
  std::string basepath;
};

// `bytes` without SGR sequences (ESC "[" parameters "m").
std::string StripSgr(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < bytes.size() &&
             (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';'))
        ++j;
      if (j < bytes.size() && bytes[j] == 'm') {
        i = j + 1;
        continue;
      }
    }
    out += bytes[i++];
  }
  return out;
}

// Everything written to `fd` from its start.
std::string ReadBack(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// The attributes of the file's top-level body in source order, evaluated; blocks are left alone.
void EvaluateAttributes(const vyr::File& file, const vyr::EvalContext& ctx,
                        vyr::Diagnostics& diags) {
  std::vector<std::shared_ptr<const vyr::Attribute>> attrs;
  if (const auto* native = dynamic_cast<const vyr::vyrsyntax::Body*>(file.Body.get())) {
    for (const auto& [name, attr] : native->Attributes.Items)
      attrs.push_back(attr->AsVYRAttribute());
  } else {
    vyr::AttributesResult got = file.Body->JustAttributes();
    diags.Extend(got.Diags);
    for (const auto& [name, attr] : got.Attributes) attrs.push_back(attr);
  }
  std::sort(attrs.begin(), attrs.end(),
            [](const auto& a, const auto& b) { return a->Range.Start.Byte < b->Range.Start.Byte; });
  for (const auto& attr : attrs) diags.Extend(attr->Expr->Value(&ctx).Diags);
}

ModeResult RunRender(const CaseFile& file) {
  ModeResult res;
  RenderArgs args;
  if (auto err = ParseArgs(file, {Number("width=", args.width, 1), Flag("plain", args.plain),
                                  Text("basepath=", args.basepath)})) {
    return ModeError(*err);
  }
  const Section* native = file.Find("input");
  const Section* json = file.Find("input-json");
  if ((native == nullptr) == (json == nullptr)) {
    return ModeError("mode \"render\" needs exactly one of the sections input and input-json");
  }

  const vyr::EvalContext::FunctionMap functions = CaseFunctions();
  const Section* varsSection = file.Find("vars");
  EvalVars vars = ParseEvalVars(varsSection ? varsSection->Content : "", functions);
  if (vars.Error) return ModeError(*vars.Error);
  const std::shared_ptr<const vyr::EvalContext> ctx =
      vyr::EvalContext::New(std::move(vars.Vars), functions);

  // The input goes into a parser's file map under the case's file name.
  vyr::vyrparse::Parser parser;
  policy::diagnostics::snippet::FileMap files;
  std::shared_ptr<const vyr::File> parsed;
  vyr::Diagnostics diags;
  const std::string filename(native != nullptr ? kCaseFilename : kCaseJsonFilename);
  const std::string& src = (native != nullptr ? native : json)->Content;
  if (native != nullptr) {
    vyr::vyrparse::ParseResult r = parser.ParseVYR(src, filename);
    parsed = std::move(r.File);
    diags = std::move(r.Diags);
    files = parser.Files();
  } else {
    vyr::json::FileResult r = vyr::json::Parse(src, filename);
    parsed = std::move(r.File);
    diags = std::move(r.Diags);
    files[filename] = parsed;
  }

  if (const Section* spec = file.Find("diags")) {
    if (diags.HasErrors()) {
      return ModeError("mode \"render\": with a diags section the input must parse: " +
                       diags.Error());
    }
    diags = {};
    const RenderSource source{filename, src, ctx};
    std::size_t lineNo = 0;
    for (const std::string& line : SplitLines(spec->Content)) {
      ++lineNo;
      if (line.empty() || line.front() == '#') continue;
      RenderDiag d = ParseRenderDiag(line, source);
      if (d.Error) return ModeError("diags line " + std::to_string(lineNo) + ": " + *d.Error);
      diags.Append(std::move(d.Diag));
    }
  } else if (parsed != nullptr) {
    EvaluateAttributes(*parsed, *ctx, diags);
  }

  // Standard error is a memory file, no terminal: its width is the given one or the default.
  const int fd = ::memfd_create("render-box", MFD_CLOEXEC);
  if (fd < 0) return ModeError("mode \"render\": memfd_create failed");
  // The snippet cache lives as long as the process and knows a file by its name and length
  // only, so boxes are printed in a child: every case starts with an empty cache, and a
  // renderer that dies fails the case instead of the run.
  const pid_t pid = ::fork();
  if (pid == 0) {
    streams::Streams out(streams::Stream(STDOUT_FILENO), streams::Stream(fd, {}, args.width), {});
    out.SetBasePath(args.basepath);
    out.PrintDiagnostics(diags, files);
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    ::close(fd);
    return ModeError(pid < 0 ? std::string("mode \"render\": fork failed")
                             : "mode \"render\": the renderer did not finish (status " +
                                   std::to_string(status) + ")");
  }
  std::string bytes = ReadBack(fd);
  ::close(fd);
  if (args.plain) bytes = StripSgr(bytes);
  res.Outputs.emplace_back("box", ExpectationLines(bytes, {}));
  return res;
}

const ModeTable kModes{{Mode{
    "render",
    "diagnostic boxes as printed on standard error (cli notation); optional sections vars, diags "
    "(one diagnostic per line); args: width=N, plain (no SGR sequences), basepath=DIR",
    {},
    {"input", "input-json", "vars", "diags"},
    {"box"},
    RunRender}}};

}  // namespace
}  // namespace ovpolicy::casetest
