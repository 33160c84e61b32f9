/*
 * Compares two lists of lines and prints the differences as a unified diff with three lines of
 * context. `Script` cuts off the common start and end and passes the middle to `Myers`, or
 * replaces it whole when it is too long. The resulting edits run in order through both lists, and
 * `UnifiedDiff` groups them into hunks. Each edit carries a position in both lists, also on the
 * side it does not touch, because a hunk takes its starting lines from its first edit.
 */
#include "casetest/diff.h"

#include <algorithm>
#include <cstdint>

namespace ovpolicy::casetest {

namespace {

enum class Op { Keep, Del, Add };

struct Edit {
  Op op;
  std::size_t a;  // index into expected (Keep, Del)
  std::size_t b;  // index into actual (Keep, Add)
};

// Shortest edit script by Myers' O(ND) algorithm, kept in a trace of the frontier rows.
std::vector<Edit> Myers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto m = static_cast<std::int64_t>(b.size());
  const std::int64_t max = n + m;
  // Diagonals `k` = x - y run from -max to max. The offset makes the lowest index read, `off - max
  // - 1`, zero, and the highest is 2 * max + 2, hence the vector's size.
  const std::int64_t off = max + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<std::int64_t>> trace;
  std::int64_t found = -1;
  for (std::int64_t d = 0; d <= max && found < 0; ++d) {
    // Row `d` is saved before round `d` changes it, so it holds the result of round `d - 1`, which
    // the walk back needs.
    trace.push_back(v);
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x;
      // Each diagonal is reached from the neighbor that got farther: from `k + 1` by adding a line
      // (x stays), or from `k - 1` by deleting one (x grows). The tests on `k` keep the outermost
      // diagonals from using a neighbor that the last round did not reach.
      if (k == -d || (k != d && v[static_cast<std::size_t>(off + k - 1)] <
                                    v[static_cast<std::size_t>(off + k + 1)])) {
        x = v[static_cast<std::size_t>(off + k + 1)];
      } else {
        x = v[static_cast<std::size_t>(off + k - 1)] + 1;
      }
      std::int64_t y = x - k;
      // Equal lines cost nothing, so the path follows them as far as they go.
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v[static_cast<std::size_t>(off + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  // Walk back through the trace.
  std::vector<Edit> edits;
  std::int64_t x = n, y = m;
  for (std::int64_t d = found; d > 0; --d) {
    const std::vector<std::int64_t>& pv = trace[static_cast<std::size_t>(d)];
    const std::int64_t k = x - y;
    std::int64_t prevK;
    // This must make the same choice as the forward pass, ties included, or the walk leaves the
    // path that was found. For expected {"x"} and actual {"y"}, `found` is 2: the walk meets the
    // addition first, then the deletion, and reversing puts the deletion in front.
    if (k == -d || (k != d && pv[static_cast<std::size_t>(off + k - 1)] <
                                  pv[static_cast<std::size_t>(off + k + 1)])) {
      prevK = k + 1;
    } else {
      prevK = k - 1;
    }
    const std::int64_t prevX = pv[static_cast<std::size_t>(off + prevK)];
    const std::int64_t prevY = prevX - prevK;
    // Undoes the run of equal lines that followed the step, then the step itself is undone below.
    while (x > prevX && y > prevY) {
      --x;
      --y;
      edits.push_back({Op::Keep, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
    if (x == prevX) {
      --y;
      edits.push_back({Op::Add, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    } else {
      --x;
      edits.push_back({Op::Del, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
    }
  }
  // Round 0 made no edit, so what is left is a run of equal lines from the start.
  while (x > 0 && y > 0) {
    --x;
    --y;
    edits.push_back({Op::Keep, static_cast<std::size_t>(x), static_cast<std::size_t>(y)});
  }
  std::reverse(edits.begin(), edits.end());
  return edits;
}

// The edit script: common prefix and suffix kept, the middle by Myers when it is small enough
// for the trace (which is quadratic in the worst case), else deleted and added as a whole.
std::vector<Edit> Script(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  std::size_t suf = 0;
  // The suffix may not reach into the prefix, or a line would count twice: for {"a"} and {"a",
  // "a"} the prefix takes one line and the suffix none.
  while (suf < a.size() - pre && suf < b.size() - pre &&
         a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) {
    ++suf;
  }
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < pre; ++i) edits.push_back({Op::Keep, i, i});
  const std::vector<std::string> midA(a.begin() + static_cast<std::ptrdiff_t>(pre),
                                      a.end() - static_cast<std::ptrdiff_t>(suf));
  const std::vector<std::string> midB(b.begin() + static_cast<std::ptrdiff_t>(pre),
                                      b.end() - static_cast<std::ptrdiff_t>(suf));
  // At this limit the trace can grow to 2001 rows of 4003 numbers.
  constexpr std::size_t kMaxMyers = 2000;
  if (midA.size() + midB.size() <= kMaxMyers) {
    // The indexes count from the start of the middle, so the prefix length is added back.
    for (Edit e : Myers(midA, midB)) {
      e.a += pre;
      e.b += pre;
      edits.push_back(e);
    }
  } else {
    for (std::size_t i = 0; i < midA.size(); ++i) edits.push_back({Op::Del, pre + i, pre});
    for (std::size_t j = 0; j < midB.size(); ++j) {
      edits.push_back({Op::Add, pre + midA.size(), pre + j});
    }
  }
  for (std::size_t i = 0; i < suf; ++i) {
    edits.push_back({Op::Keep, a.size() - suf + i, b.size() - suf + i});
  }
  return edits;
}

// `start` counts from 0: start 4 with 2 lines gives "5,2", and start 0 with none gives "0,0".
std::string HunkRange(std::size_t start, std::size_t count) {
  // Unified diff numbers lines from 1; an empty side names the line before it.
  const std::size_t first = count == 0 ? start : start + 1;
  return std::to_string(first) + "," + std::to_string(count);
}

}  // namespace

std::string UnifiedDiff(const std::vector<std::string>& expected,
                        const std::vector<std::string>& actual, std::string_view expectedLabel,
                        std::string_view actualLabel) {
  // Equal lists give an empty text without any labels, so an empty result means no difference.
  if (expected == actual) return {};
  const std::vector<Edit> edits = Script(expected, actual);
  constexpr std::size_t kContext = 3;
  std::string out;
  out += "--- ";
  out += expectedLabel;
  out += "\n+++ ";
  out += actualLabel;
  out += "\n";
  std::size_t i = 0;
  while (i < edits.size()) {
    // Find the next change.
    while (i < edits.size() && edits[i].op == Op::Keep) ++i;
    if (i == edits.size()) break;
    // This cannot reach into the hunk before: hunks are split only by more than six equal lines,
    // of which the earlier one took three.
    std::size_t start = i >= kContext ? i - kContext : 0;
    // Extend the hunk while changes are within 2 * context of each other.
    std::size_t end = i;
    while (end < edits.size()) {
      if (edits[end].op != Op::Keep) {
        ++end;
        continue;
      }
      std::size_t run = end;
      while (run < edits.size() && edits[run].op == Op::Keep) ++run;
      // Six equal lines between changes are carried inside the hunk; seven end it, with three of
      // them kept as context. A run that reaches the end of the edits closes the hunk as well.
      if (run == edits.size() || run - end > 2 * kContext) {
        end = std::min(run, end + kContext);
        break;
      }
      end = run;
    }
    std::size_t aStart = 0, bStart = 0, aCount = 0, bCount = 0;
    // Starting line numbers: the positions of the first edit of the hunk.
    aStart = edits[start].a;
    bStart = edits[start].b;
    std::string body;
    for (std::size_t j = start; j < end; ++j) {
      const Edit& e = edits[j];
      switch (e.op) {
        case Op::Keep:
          body += " " + expected[e.a] + "\n";
          ++aCount;
          ++bCount;
          break;
        case Op::Del:
          body += "-" + expected[e.a] + "\n";
          ++aCount;
          break;
        case Op::Add:
          body += "+" + actual[e.b] + "\n";
          ++bCount;
          break;
      }
    }
    // The range line comes before the body but needs its counts, so the body is built first.
    out += "@@ -" + HunkRange(aStart, aCount) + " +" + HunkRange(bStart, bCount) + " @@\n";
    out += body;
    i = end;
  }
  return out;
}

}  // namespace ovpolicy::casetest
