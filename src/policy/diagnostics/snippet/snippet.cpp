#include "policy/diagnostics/snippet/snippet.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyr/range.h"
#include "vyr/range_scanner.h"

namespace ovpolicy::policy::diagnostics::snippet {
namespace {

// What identifies a snippet: the file by name and length, and the two normalised ranges by
// their byte offsets. The file's text is not part of the key.
struct SnippetKey {
  std::string filename;
  std::int64_t fileLen = 0;
  std::int64_t subjStart = 0;
  std::int64_t subjEnd = 0;
  std::int64_t ctxStart = 0;
  std::int64_t ctxEnd = 0;

  bool operator==(const SnippetKey&) const = default;
};

struct SnippetKeyHash {
  std::size_t operator()(const SnippetKey& k) const {
    std::size_t h = std::hash<std::string>()(k.filename);
    for (std::int64_t part : {k.fileLen, k.subjStart, k.subjEnd, k.ctxStart, k.ctxEnd}) {
      h ^= std::hash<std::int64_t>()(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

// The process-wide snippet cache: created empty on first use and never emptied.
class SnippetCache {
 public:
  std::shared_ptr<const DiagnosticSnippet> Find(const SnippetKey& key) const {
    std::shared_lock lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
  }

  void Store(const SnippetKey& key, std::shared_ptr<const DiagnosticSnippet> snippet) {
    std::unique_lock lock(mu_);
    items_[key] = std::move(snippet);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<SnippetKey, std::shared_ptr<const DiagnosticSnippet>, SnippetKeyHash> items_;
};

SnippetCache& Cache() {
  static SnippetCache cache;
  return cache;
}

// An empty range grows by one byte (and one column) so that it covers something.
vyr::Range Widen(vyr::Range r) {
  if (r.Empty()) {
    r.End.Byte += 1;
    r.End.Column += 1;
  }
  return r;
}

struct NormalizedRanges {
  vyr::Range highlight;
  vyr::Range excerpt;
};

NormalizedRanges NormalizeRanges(const vyr::Diagnostic& diag) {
  NormalizedRanges out;
  out.highlight = Widen(*diag.Subject);
  out.excerpt = diag.Context.has_value() ? Widen(*diag.Context) : out.highlight;
  out.excerpt = vyr::RangeOver(out.excerpt, out.highlight);
  return out;
}

// One line taken into a snippet's code: where it lies in the file and where in the code.
struct CodeLine {
  std::int64_t fileStart = 0;
  std::int64_t fileEnd = 0;  // the end of its characters, before the line break
  std::int64_t codeStart = 0;
};

struct CodeString {
  std::string code;
  std::vector<CodeLine> lines;

  // The offset into `code` of file byte `b`. Within the taken lines this is the distance from
  // the first line's start; a line break that is longer in the file than the one line feed of
  // the code (a carriage return before it) counts as that one byte, so the highlight stays on
  // the same characters in files with CRLF line ends.
  std::int64_t CodeOffset(std::int64_t b) const {
    if (lines.empty()) return b;
    const CodeLine* at = nullptr;
    for (const CodeLine& line : lines) {
      if (line.fileStart > b) break;
      at = &line;
    }
    if (at == nullptr) return b - lines.front().fileStart;
    const std::int64_t len = at->fileEnd - at->fileStart;
    const std::int64_t delta = b - at->fileStart;
    return at->codeStart + (delta <= len ? delta : len + 1);
  }
};

// The lines of `bytes` that the excerpt touches, blank lines inside it included.
CodeString BuildCodeString(const vyr::FileName& filename, std::string_view bytes,
                           const vyr::Range& excerpt) {
  CodeString out;
  // Lines that end before the byte just ahead of the excerpt can touch nothing in it, so the
  // scan starts at the line holding that byte. Only byte offsets are compared below, so the
  // fragment's line and column numbers do not matter.
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::int64_t probe = std::clamp<std::int64_t>(excerpt.Start.Byte - 1, 0, size);
  std::size_t from = 0;
  if (probe > 0) {
    const std::size_t lf = bytes.rfind('\n', static_cast<std::size_t>(probe - 1));
    if (lf != std::string_view::npos) from = lf + 1;
  }
  vyr::RangeScanner sc =
      vyr::NewRangeScannerFragment(bytes.substr(from), filename.Str(),
                                   vyr::Pos{1, 1, static_cast<std::int64_t>(from)}, vyr::ScanLines);
  while (sc.Scan()) {
    const vyr::Range& line = sc.Range();
    if (line.Start.Byte > excerpt.End.Byte) break;
    const bool take =
        line.Overlaps(excerpt) || (line.Empty() && excerpt.ContainsOffset(line.Start.Byte));
    if (!take) continue;
    const std::string_view text = line.SliceBytes(bytes);
    out.lines.push_back(CodeLine{line.Start.Byte,
                                 line.Start.Byte + static_cast<std::int64_t>(text.size()),
                                 static_cast<std::int64_t>(out.code.size())});
    out.code.append(text);
    out.code.push_back('\n');
  }
  if (!out.code.empty() && out.code.back() == '\n') out.code.pop_back();
  return out;
}

std::shared_ptr<const DiagnosticSnippet> BuildSnippet(const vyr::File& file,
                                                      const NormalizedRanges& ranges) {
  auto snippet = std::make_shared<DiagnosticSnippet>();
  const vyr::Range& hl = ranges.highlight;
  snippet->StartLine = ranges.excerpt.Start.Line;
  if (file.Nav != nullptr) {
    std::string ctx = file.Nav->ContextString(hl.Start.Byte - 1);
    if (!ctx.empty()) snippet->Context = std::move(ctx);
  }
  CodeString code = BuildCodeString(hl.Filename, file.Bytes, ranges.excerpt);
  const std::int64_t start = code.CodeOffset(hl.Start.Byte);
  std::int64_t end = code.CodeOffset(hl.End.Byte);
  snippet->Code = std::move(code.code);
  const auto len = static_cast<std::int64_t>(snippet->Code.size());
  snippet->HighlightStartOffset = std::clamp<std::int64_t>(start, 0, len);
  if (start >= 0 && end < start) end = start + 1;
  snippet->HighlightEndOffset = std::clamp<std::int64_t>(end, 0, len);
  return snippet;
}

}  // namespace

std::shared_ptr<const DiagnosticSnippet> Snippet(const vyr::Diagnostic& diag,
                                                 const FileMap& files) {
  if (!diag.Subject.has_value()) return nullptr;
  const NormalizedRanges ranges = NormalizeRanges(diag);
  auto it = files.find(ranges.highlight.Filename.Str());
  if (it == files.end() || it->second == nullptr) return nullptr;
  const vyr::File& file = *it->second;

  SnippetKey key{ranges.highlight.Filename.Str(), static_cast<std::int64_t>(file.Bytes.size()),
                 ranges.highlight.Start.Byte,     ranges.highlight.End.Byte,
                 ranges.excerpt.Start.Byte,       ranges.excerpt.End.Byte};
  if (auto hit = Cache().Find(key)) return hit;

  // Computed outside the lock; two tasks that miss together both store, the later one winning.
  std::shared_ptr<const DiagnosticSnippet> snippet = BuildSnippet(file, ranges);
  Cache().Store(key, snippet);
  return snippet;
}

}  // namespace ovpolicy::policy::diagnostics::snippet
