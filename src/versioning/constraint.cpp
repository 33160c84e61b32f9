#include "versioning/constraint.h"

#include <string>
#include <string_view>

#include "errors/fatal.h"
#include "versioning/patterns.h"

namespace ovpolicy::versioning {

class ConstraintBuilder {
 public:
  static Constraint Make(Constraint::Op op, Version v, std::string original) {
    return Constraint(op, std::move(v), std::move(original));
  }
};

namespace {

Constraint::Op OpFor(std::string_view text) {
  using Op = Constraint::Op;
  if (text == "!=") return Op::kNotEqual;
  if (text == ">") return Op::kGreater;
  if (text == "<") return Op::kLess;
  if (text == ">=") return Op::kGreaterOrEqual;
  if (text == "<=") return Op::kLessOrEqual;
  if (text == "~>") return Op::kPessimistic;
  return Op::kEqual;  // "=" and the empty operator
}

// The whitespace that may stand around an operator and its version: space, tab, line feed,
// form feed and carriage return.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Splits one constraint into its operator (empty when there is none) and its version: optional
// whitespace, an operator, optional whitespace, a version, optional whitespace. Since a version
// starts with a digit or "v", only the longest operator the text starts with can lead to one.
// False when what follows the operator is no version.
bool SplitConstraint(std::string_view piece, std::string_view& op, std::string_view& version) {
  static constexpr std::string_view kOps[] = {"~>", ">=", "<=", "!=", ">", "<", "="};
  std::string_view rest = piece;
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsSpace(rest.back())) rest.remove_suffix(1);
  op = {};
  for (std::string_view candidate : kOps) {
    if (rest.starts_with(candidate)) {
      op = candidate;
      break;
    }
  }
  rest.remove_prefix(op.size());
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  version = rest;
  VersionParts parts;
  return ScanVersion(rest, parts);
}

// The pre-release rule of the ordering operators.
bool PrereleaseAllowed(const Version& v, const Version& c) {
  if (!c.Prerelease().empty() && !v.Prerelease().empty()) {
    return v.Segments64() == c.Segments64();
  }
  if (c.Prerelease().empty() && !v.Prerelease().empty()) return false;
  return true;
}

bool Pessimistic(const Version& v, const Version& c) {
  if (!PrereleaseAllowed(v, c)) return false;
  if (!c.Prerelease().empty() && v.Prerelease().empty()) return false;
  if (v.LessThan(c)) return false;
  const auto vs = v.Segments64();
  const auto cs = c.Segments64();
  if (vs.size() < cs.size()) return false;
  const int last = c.WrittenSegments() - 1;
  for (int i = 0; i < last; ++i) {
    if (vs[i] != cs[i]) return false;
  }
  return vs[last] >= cs[last];
}

}  // namespace

bool Constraint::Check(const Version& v) const {
  const Version& c = check_;
  switch (op_) {
    case Op::kEqual: return v.Compare(c) == 0;
    case Op::kNotEqual: return v.Compare(c) != 0;
    case Op::kGreater: return PrereleaseAllowed(v, c) && v.Compare(c) == 1;
    case Op::kLess: return PrereleaseAllowed(v, c) && v.Compare(c) == -1;
    case Op::kGreaterOrEqual: return PrereleaseAllowed(v, c) && v.Compare(c) >= 0;
    case Op::kLessOrEqual: return PrereleaseAllowed(v, c) && v.Compare(c) <= 0;
    case Op::kPessimistic: return Pessimistic(v, c);
  }
  errors::Fatal("unknown version constraint operator");
}

bool Constraints::Check(const Version& v) const {
  for (const Constraint& c : list_) {
    if (!c.Check(v)) return false;
  }
  return true;
}

std::string Constraints::String() const {
  std::string out;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i > 0) out += ",";
    out += list_[i].String();
  }
  return out;
}

Result<Constraints> NewConstraint(std::string_view text) {
  std::vector<Constraint> list;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string_view op, version;
    if (!SplitConstraint(piece, op, version)) {
      return Error("Malformed constraint: " + std::string(piece));
    }
    auto v = NewVersion(version);
    if (!v.ok()) return v.error();
    list.push_back(ConstraintBuilder::Make(OpFor(op), v.value(), std::string(piece)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return Constraints(std::move(list));
}

}  // namespace ovpolicy::versioning
