#include "vyr/diagnostic.h"

#include <utility>

namespace ovpolicy::vyr {

Diagnostic::Diagnostic(DiagnosticSeverity severity, std::string summary, std::string detail,
                       std::optional<Range> subject, std::optional<Range> context)
    : Severity(severity),
      Summary(std::move(summary)),
      Detail(std::move(detail)),
      Subject(std::move(subject)),
      Context(std::move(context)) {}

std::string Diagnostic::Error() const {
  std::string out = Subject ? Subject->String() : std::string("<nil>");
  out += ": ";
  out += Summary;
  out += "; ";
  out += Detail;
  return out;
}

DiagnosticPtr MakeDiagnostic(DiagnosticSeverity severity, std::string summary, std::string detail,
                             std::optional<Range> subject, std::optional<Range> context) {
  return std::make_shared<Diagnostic>(severity, std::move(summary), std::move(detail),
                                      std::move(subject), std::move(context));
}

Diagnostics::Diagnostics(std::initializer_list<DiagnosticPtr> diags) : items_(diags) {}

Diagnostics& Diagnostics::Append(DiagnosticPtr diag) {
  items_.push_back(std::move(diag));
  return *this;
}

Diagnostics& Diagnostics::Append(Diagnostic diag) {
  items_.push_back(std::make_shared<Diagnostic>(std::move(diag)));
  return *this;
}

void Diagnostics::ExtendNonEmpty(const Diagnostics& other) {
  if (&other == this) {
    const std::vector<DiagnosticPtr> copy = other.items_;
    items_.insert(items_.end(), copy.begin(), copy.end());
  } else {
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
  }
}

bool Diagnostics::AnyError() const {
  for (const auto& d : items_) {
    if (d && d->Severity == DiagnosticSeverity::Error) return true;
  }
  return false;
}

std::vector<std::shared_ptr<const Diagnostic>> Diagnostics::Errs() const {
  std::vector<std::shared_ptr<const Diagnostic>> out;
  for (const auto& d : items_) {
    if (d && d->Severity == DiagnosticSeverity::Error) out.push_back(d);
  }
  return out;
}

std::string Diagnostics::Error() const {
  if (items_.empty()) return "no diagnostics";
  std::string first = items_.front() ? items_.front()->Error() : std::string("<nil>");
  if (items_.size() == 1) return first;
  return first + ", and " + std::to_string(items_.size() - 1) + " other diagnostic(s)";
}

Diagnostics Diagnostics::Clone() const {
  Diagnostics out;
  out.items_.reserve(items_.size());
  for (const auto& d : items_) {
    out.items_.push_back(d ? std::make_shared<Diagnostic>(*d) : nullptr);
  }
  return out;
}

}  // namespace ovpolicy::vyr
