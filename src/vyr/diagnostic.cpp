/*
 * Builds, joins and prints lists of shared diagnostics. A list holds a null pointer until
 * something is added: appends go through MutableItems, which creates the vector, and reads through
 * Items, which falls back on one static empty vector. Copying or extending a list copies pointers,
 * so a later change to a diagnostic shows in both lists, whereas Clone makes new objects.
 */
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

Diagnostics::Diagnostics(std::initializer_list<DiagnosticPtr> diags) {
  if (diags.size() != 0) items_ = std::make_unique<std::vector<DiagnosticPtr>>(diags);
}

Diagnostics::Diagnostics(const Diagnostics& other) {
  if (!other.empty()) items_ = std::make_unique<std::vector<DiagnosticPtr>>(*other.items_);
}

Diagnostics& Diagnostics::operator=(const Diagnostics& other) {
  if (this == &other) return *this;
  if (other.empty()) {
    items_.reset();
  } else {
    // Assigning into the list's own vector can reuse its storage; `other` is known to be non-empty
    // here, so its pointer is not null.
    MutableItems() = *other.items_;
  }
  return *this;
}

std::vector<DiagnosticPtr>& Diagnostics::MutableItems() {
  if (!items_) items_ = std::make_unique<std::vector<DiagnosticPtr>>();
  return *items_;
}

// All empty lists share this vector, so begin() and end() of an empty list belong to the same
// container and compare equal.
const std::vector<DiagnosticPtr>& Diagnostics::NoItems() {
  static const std::vector<DiagnosticPtr> none;
  return none;
}

Diagnostics& Diagnostics::Append(DiagnosticPtr diag) {
  MutableItems().push_back(std::move(diag));
  return *this;
}

Diagnostics& Diagnostics::Append(Diagnostic diag) {
  MutableItems().push_back(std::make_shared<Diagnostic>(std::move(diag)));
  return *this;
}

// The caller must have checked that `other` is not empty, as Extend does, because its pointer is
// dereferenced unchecked.
void Diagnostics::ExtendNonEmpty(const Diagnostics& other) {
  if (&other == this) {
    // Inserting a vector's own range into itself is not allowed, since growth would invalidate the
    // source iterators. With the copy, [A, B] becomes [A, B, A, B].
    const std::vector<DiagnosticPtr> copy = *other.items_;
    items_->insert(items_->end(), copy.begin(), copy.end());
  } else {
    std::vector<DiagnosticPtr>& items = MutableItems();
    items.insert(items.end(), other.items_->begin(), other.items_->end());
  }
}

bool Diagnostics::AnyError() const {
  for (const auto& d : Items()) {
    // A list may hold null entries, which count as no error.
    if (d && d->Severity == DiagnosticSeverity::Error) return true;
  }
  return false;
}

std::vector<std::shared_ptr<const Diagnostic>> Diagnostics::Errs() const {
  std::vector<std::shared_ptr<const Diagnostic>> out;
  for (const auto& d : Items()) {
    if (d && d->Severity == DiagnosticSeverity::Error) out.push_back(d);
  }
  return out;
}

std::string Diagnostics::Error() const {
  const std::vector<DiagnosticPtr>& items = this->Items();
  if (items.empty()) return "no diagnostics";
  std::string first = items.front() ? items.front()->Error() : std::string("<nil>");
  if (items.size() == 1) return first;
  return first + ", and " + std::to_string(items.size() - 1) + " other diagnostic(s)";
}

Diagnostics Diagnostics::Clone() const {
  Diagnostics out;
  if (empty()) return out;
  std::vector<DiagnosticPtr>& copies = out.MutableItems();
  copies.reserve(items_->size());
  for (const auto& d : *items_) {
    // A null entry stays null, so indexes in the copy match those in this list.
    copies.push_back(d ? std::make_shared<Diagnostic>(*d) : nullptr);
  }
  return out;
}

}  // namespace ovpolicy::vyr
