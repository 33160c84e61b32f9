/*
 * Relates several results of the host name and version code to each other: a name converted label
 * by label and whole, the order of versions over pairs and triples, and constraints built from a
 * version's own text. Pairs and triples come from the first kMaxCompared versions, while the sort
 * that must keep its versions takes them all. The lists of releases and words point into the
 * caller's vector.
 */
#include "vocabulary_checks.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "check.h"
#include "svchost/idna.h"
#include "versioning/collection.h"
#include "versioning/constraint.h"

namespace ovpolicy::fuzz {

namespace {

// How many versions the checks over pairs and triples take.
constexpr std::size_t kMaxCompared = 12;

// Reports whether a pre-release part reads as a 64-bit decimal, the parts that compare as numbers.
bool IsNumericPart(std::string_view part) {
  // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first and "+7"
  // reads as 7. "7a" stops short of the end and a number past 64 bits gives an error, so neither
  // is numeric.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  return !part.empty() && ec == std::errc() && end == part.data() + part.size();
}

// Reports whether no part of the version's pre-release is numeric. Numeric parts are ordered
// by value, yet two spellings of one number ("01", "1") each sort below the other, and a
// missing part sorts between numeric and other parts: only without them the order is total.
bool WordsOnlyPrerelease(const versioning::Version& v) {
  std::string_view pre = v.Prerelease();
  while (true) {
    const std::size_t dot = pre.find('.');
    // Without a further dot, substr takes the whole rest, so the last part is tested too: "rc.1"
    // passes on "rc" and fails on "1". An empty pre-release is one empty part, so releases count
    // as words-only.
    if (IsNumericPart(pre.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    pre.remove_prefix(dot + 1);
  }
}

// The text of `v`'s numeric segments alone.
std::string SegmentsText(const versioning::Version& v) {
  std::string out;
  for (std::int64_t s : v.Segments64()) {
    if (!out.empty()) out += '.';
    out += std::to_string(s);
  }
  return out;
}

// Transitivity of <= and < over every triple of `vs`.
void ExpectTransitive(const std::vector<const versioning::Version*>& vs) {
  for (const versioning::Version* a : vs) {
    for (const versioning::Version* b : vs) {
      const int ab = a->Compare(*b);
      // Only a chain a <= b <= c says something about a and c, so other pairs skip the inner loop.
      if (ab > 0) continue;
      for (const versioning::Version* c : vs) {
        const int bc = b->Compare(*c);
        if (bc > 0) continue;
        const int ac = a->Compare(*c);
        Expect(ac <= 0, "version order is transitive");
        if (ab < 0 || bc < 0) Expect(ac < 0, "strict version order is transitive");
      }
    }
  }
}

}  // namespace

void ExpectLabelByLabel(std::string_view ascii, std::string_view unicode) {
  std::string joined;
  std::string_view rest = ascii;
  const bool rooted = !rest.empty() && rest.back() == '.';
  // The final dot would otherwise leave nothing after it to convert; it comes off here and goes
  // back on after the join, so "a.b." gives the labels a and b.
  if (rooted) rest.remove_suffix(1);
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    auto label = svchost::LabelToUnicode(rest.substr(0, dot));
    Expect(label.ok(), "each label of a valid name converts alone");
    if (!joined.empty()) joined += '.';
    joined += label.value();
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (rooted) joined += '.';
  Expect(joined == unicode, "a name converts label by label as it does whole");
}

void ExpectVersionOrder(const std::vector<versioning::Version>& versions) {
  const std::size_t n = std::min(versions.size(), kMaxCompared);
  std::vector<const versioning::Version*> releases, words;
  for (std::size_t i = 0; i < n; ++i) {
    const versioning::Version& v = versions[i];
    if (v.Prerelease().empty()) releases.push_back(&v);
    if (WordsOnlyPrerelease(v)) words.push_back(&v);
    // j also reaches i, where the antisymmetry check becomes c == -c and so demands 0: a
    // words-only version equals itself.
    for (std::size_t j = 0; j < n; ++j) {
      const int c = v.Compare(versions[j]);
      Expect(c >= -1 && c <= 1, "a comparison is -1, 0 or 1");
      if (WordsOnlyPrerelease(v) && WordsOnlyPrerelease(versions[j])) {
        Expect(c == -versions[j].Compare(v), "version order is antisymmetric");
      }
    }
    if (!v.Metadata().empty()) {
      auto bare = versioning::NewVersion(SegmentsText(v) +
                                         (v.Prerelease().empty() ? "" : "-" + v.Prerelease()));
      Expect(bare.ok() && bare.value().Compare(v) == 0, "metadata does not count in the order");
    }
    if (!v.Prerelease().empty()) {
      auto release = versioning::NewVersion(SegmentsText(v));
      // Both directions are asked because a pre-release with a numeric part, such as "rc.1", gets
      // no antisymmetry check above.
      Expect(release.ok() && v.Compare(release.value()) == -1 && release.value().Compare(v) == 1,
             "a release sorts above its pre-releases");
    }
  }
  ExpectTransitive(releases);
  // Versions of one segment count compare segments first, then pre-releases.
  for (const versioning::Version* v : words) {
    std::vector<const versioning::Version*> sameCount;
    for (const versioning::Version* w : words) {
      if (w->Segments64().size() == v->Segments64().size()) sameCount.push_back(w);
    }
    // v is in its own group, so front() has an element. Only the group's first member runs the
    // check: with segment counts 2, 3, 2 the third version finds the first one's group again and
    // skips it.
    if (sameCount.front() == v) ExpectTransitive(sameCount);
  }

  versioning::Collection all(versions.begin(), versions.end());
  versioning::Sort(all);
  std::vector<std::string> before, after;
  for (const versioning::Version& v : versions) before.push_back(v.Original());
  for (const versioning::Version& v : all) after.push_back(v.Original());
  // Both lists of texts are put in one order, so the comparison finds a lost, repeated or altered
  // version but says nothing about how Sort ordered them.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  Expect(before == after, "sorting keeps the versions");
  versioning::Collection sortedReleases;
  for (const versioning::Version* v : releases) sortedReleases.push_back(*v);
  versioning::Sort(sortedReleases);
  for (std::size_t i = 1; i < sortedReleases.size(); ++i) {
    Expect(!sortedReleases[i - 1].GreaterThan(sortedReleases[i]), "sorted releases ascend");
  }
}

void ExpectConstraintsOn(const versioning::Version& v) {
  struct Case {
    const char* op;
    bool holds;
  };
  static constexpr Case kCases[] = {{"=", true},  {"!=", false}, {">", false}, {"<", false},
                                    {">=", true}, {"<=", true},  {"~>", true}};
  for (const Case& c : kCases) {
    auto constraint = versioning::NewConstraint(std::string(c.op) + " " + v.Original());
    Expect(constraint.ok(), "a constraint on a version's own text parses");
    Expect(constraint.value().Check(v) == c.holds,
           "a constraint on a version itself holds as its operator says");
  }
  // The loop above has already expected this same "~>" text to parse, so the value is read here
  // without another test.
  if (auto bound = versioning::PessimisticUpperBound(v)) {
    auto pessimistic = versioning::NewConstraint("~> " + v.Original());
    Expect(!pessimistic.value().Check(*bound),
           "the pessimistic constraint excludes its upper bound");
  }
}

}  // namespace ovpolicy::fuzz
