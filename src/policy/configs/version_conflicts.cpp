/*
 * Finds providers whose version constraints, gathered over all policy sets, cannot hold together.
 * The constraints of one provider are joined into one comma-separated text; each term of it
 * becomes a lower bound, an upper bound or both, and the tightest of each side are compared. For
 * ">= 5.0, < 4.0" the lower bound 5.0 lies above the upper bound 4.0, so the provider is reported
 * with every constraint that took part and its place.
 */
#include "policy/configs/version_conflicts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "policy/configs/provider_source.h"
#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/format.h"
#include "strings/split.h"
#include "strings/trim.h"

namespace ovpolicy::policy::configs {
namespace {

namespace diags = policy::diagnostics;

struct contribution {
  std::string raw;
  vyr::Range rng;
};

struct merged {
  ovaddr::Provider provider;
  std::string version;
  std::vector<contribution> contribs;
};

}  // namespace

// Anything from the first '-' on is cut before the pieces are read. "1.2.3" gives the pieces 1, 2,
// 3; the index to raise is 3 - 2 = 1, so the result is 1.3.0. "5.0" raises index 0 and gives 6.0.
std::optional<versioning::Version> TildeUpper(std::string_view version) {
  std::string_view core = version.substr(0, version.find('-'));
  std::vector<std::int64_t> pieces;
  for (std::string_view piece : strings::Split(core, '.')) {
    piece = strings::TrimSpace(piece);
    // At most 18 digits always fit in 64 bits, so neither stoll nor the later increment can
    // overflow.
    if (piece.empty() || piece.size() > 18 ||
        !std::all_of(piece.begin(), piece.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return std::nullopt;
    }
    pieces.push_back(std::stoll(std::string(piece)));
  }
  // A one-piece version has no upper bound: "~> 1" allows every version from 1.0.0 on.
  if (pieces.size() < 2) return std::nullopt;
  const std::size_t raise = pieces.size() - 2;
  pieces[raise] += 1;
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(i > raise ? 0 : pieces[i]);
  }
  auto parsed = versioning::NewVersion(text);
  if (!parsed.ok()) return std::nullopt;
  return parsed.value();
}

TermBounds BoundsForTerm(std::string_view term) {
  TermBounds out;
  if (term.empty()) return out;
  // Two-character operators come first; otherwise ">=" would match ">" and leave "=" in front of
  // the version.
  static constexpr std::string_view kOps[] = {">=", "<=", "~>", "!=", ">", "<", "="};
  std::string_view op;
  for (std::string_view candidate : kOps) {
    if (term.starts_with(candidate)) {
      op = candidate;
      break;
    }
  }
  const std::string_view rest = strings::TrimSpace(term.substr(op.size()));
  auto parsed = versioning::NewVersion(rest);
  if (!parsed.ok()) return out;
  const versioning::Version& v = parsed.value();
  // An excluded single version narrows neither end of the range, so Ok stays false.
  if (op == "!=") return out;
  out.Ok = true;
  if (op.empty() || op == "=") {
    out.Lower = VersionBound{v, true};
    out.Upper = VersionBound{v, true};
  } else if (op == ">=") {
    out.Lower = VersionBound{v, true};
  } else if (op == ">") {
    out.Lower = VersionBound{v, false};
  } else if (op == "<=") {
    out.Upper = VersionBound{v, true};
  } else if (op == "<") {
    out.Upper = VersionBound{v, false};
  } else {  // "~>"
    out.Lower = VersionBound{v, true};
    if (auto upper = TildeUpper(rest)) out.Upper = VersionBound{*upper, false};
  }
  return out;
}

VersionBound TighterBound(const std::optional<VersionBound>& current, const VersionBound& candidate,
                          bool lower) {
  if (!current) return candidate;
  const int cmp = candidate.V.Compare(current->V);
  // At equal versions the exclusive bound is the tighter one: "< 2.0" beats "<= 2.0" on the upper
  // side, and likewise below.
  if (cmp == 0) return candidate.Inclusive ? *current : candidate;
  if (lower) return cmp > 0 ? candidate : *current;
  return cmp < 0 ? candidate : *current;
}

bool ConstraintsDisjoint(std::string_view constraint) {
  std::optional<VersionBound> lower, upper;
  for (std::string_view term : strings::Split(constraint, ',')) {
    TermBounds b = BoundsForTerm(strings::TrimSpace(term));
    if (b.Lower) lower = TighterBound(lower, *b.Lower, true);
    if (b.Upper) upper = TighterBound(upper, *b.Upper, false);
  }
  // A range open on one side always leaves room. With equal ends, only two inclusive bounds share
  // a version: ">= 1.0, <= 1.0" allows 1.0, while "> 1.0, <= 1.0" allows nothing.
  if (!lower || !upper) return false;
  const int cmp = lower->V.Compare(upper->V);
  if (cmp != 0) return cmp > 0;
  return !(lower->Inclusive && upper->Inclusive);
}

vyr::Diagnostics ValidateRequiredProviderConstraints(
    const std::map<std::string, std::shared_ptr<PolicyFile>>& files) {
  std::vector<merged> providers;          // in the order of first appearance
  for (const auto& [dir, set] : files) {  // directories in byte order
    if (!set || !set->Policy.RequiredProviders) continue;
    for (const auto& [key, entry] : *set->Policy.RequiredProviders) {  // keys in byte order
      auto provider = NormalizeProviderSource(entry.Source);
      if (!provider.ok()) continue;
      std::vector<contribution> contribs;
      // The separate constraints are preferred because each has its own range to report; the
      // joined Version stands in when there are none.
      if (entry.Constraints.empty()) {
        contribs.push_back({entry.Version, entry.Range});
      } else {
        for (const auto& c : entry.Constraints) contribs.push_back({c.Version, c.Range});
      }
      for (auto& c : contribs) {
        // Skipped before the provider is added, so every element of `providers` has at least one
        // contribution and front() below is valid.
        if (strings::TrimSpace(c.raw).empty()) continue;
        auto it = std::find_if(providers.begin(), providers.end(),
                               [&](const merged& m) { return m.provider == provider.value(); });
        if (it == providers.end()) {
          providers.push_back(merged{provider.value(), "", {}});
          // push_back may move the elements, so the iterator is taken anew.
          it = std::prev(providers.end());
        }
        // Must come before the move on the next line, which empties c.
        it->version = IntersectVersionConstraints(it->version, c.raw);
        it->contribs.push_back(std::move(c));
      }
    }
  }
  vyr::Diagnostics out;
  for (const merged& m : providers) {
    if (!ConstraintsDisjoint(m.version)) continue;
    std::string detail = diags::Sprintf(
        "Provider %q is required with version constraints that no single version can satisfy:",
        m.provider.String());
    for (const contribution& c : m.contribs) {
      if (!c.rng.Filename.empty()) {
        detail += diags::Sprintf("\n  - %s:%d: %s", c.rng.Filename, c.rng.Start.Line, c.raw);
      } else {
        detail += diags::Sprintf("\n  - %s", c.raw);
      }
    }
    detail += "\nReconcile the required_providers constraints so their version ranges overlap.";
    auto b = diags::Error("Conflicting provider version constraints").WithDetail(std::move(detail));
    if (!m.contribs.front().rng.Filename.empty()) b.WithSubject(m.contribs.front().rng);
    out.Append(b.Build());
  }
  return out;
}

}  // namespace ovpolicy::policy::configs
