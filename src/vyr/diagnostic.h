// Diagnostics: the problems that parsing and evaluation report beside their results.
#pragma once

// Thread-safety: a Diagnostic is shared and mutable: change only the ones you made; a Diagnostics
// list is one thread at a time.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vyr/extra.h"
#include "vyr/range.h"

namespace ovpolicy::vyr {

class Expression;   // an expression of either syntax; defined with bodies and expressions
class EvalContext;  // variables and functions for evaluation; defined with evaluation

/// How serious a diagnostic is; 0 is the unset value.
enum class DiagnosticSeverity : int { Invalid = 0, Error = 1, Warning = 2 };

/// Shorthands for the severities.
inline constexpr DiagnosticSeverity DiagInvalid = DiagnosticSeverity::Invalid;
inline constexpr DiagnosticSeverity DiagError = DiagnosticSeverity::Error;
inline constexpr DiagnosticSeverity DiagWarning = DiagnosticSeverity::Warning;

/// One problem. Diagnostics are shared objects (`std::shared_ptr<Diagnostic>`): several lists
/// may hold the same one, and a field changed later is seen through all of them. A diagnostic
/// is also an extra value, so one can be nested in another's `Extra`.
class Diagnostic : public virtual ExtraValue {
 public:
  DiagnosticSeverity Severity = DiagnosticSeverity::Invalid;
  std::string Summary;
  std::string Detail;
  std::optional<Range> Subject;
  std::optional<Range> Context;
  std::shared_ptr<const vyr::Expression> Expression;
  std::shared_ptr<const vyr::EvalContext> EvalContext;
  ExtraPtr Extra;

  Diagnostic() = default;
  /// Builds a diagnostic from severity, summary, detail and an optional subject.
  Diagnostic(DiagnosticSeverity severity, std::string summary, std::string detail,
             std::optional<Range> subject = std::nullopt,
             std::optional<Range> context = std::nullopt);

  /// Returns "SUBJECT: SUMMARY; DETAIL", with "<nil>" for a missing subject.
  std::string Error() const;
};

/// A shared reference to a diagnostic.
using DiagnosticPtr = std::shared_ptr<Diagnostic>;

/// Makes a new shared diagnostic.
DiagnosticPtr MakeDiagnostic(DiagnosticSeverity severity, std::string summary, std::string detail,
                             std::optional<Range> subject = std::nullopt,
                             std::optional<Range> context = std::nullopt);

/// Returns the first extra of kind `T` along the diagnostic's extra chain, or null.
template <class T>
std::shared_ptr<const T> DiagnosticExtra(const Diagnostic& diag) {
  return FindExtra<T>(diag.Extra);
}

/// An ordered list of shared diagnostics; empty means no problems. Copying the list shares
/// the diagnostics; `Clone` copies them too. An empty list is one null pointer, so results that
/// carry no diagnostics (nearly all of them) cost nothing to move or destroy.
class [[nodiscard]] Diagnostics {
 public:
  Diagnostics() = default;
  /// Builds a list from the given diagnostics, in order.
  Diagnostics(std::initializer_list<DiagnosticPtr> diags);
  /// A list sharing `other`'s diagnostics.
  Diagnostics(const Diagnostics& other);
  /// Takes `other`'s diagnostics, leaving it empty.
  Diagnostics(Diagnostics&& other) noexcept = default;
  /// Shares `other`'s diagnostics in place of this list's.
  Diagnostics& operator=(const Diagnostics& other);
  /// Takes `other`'s diagnostics in place of this list's, leaving it empty.
  Diagnostics& operator=(Diagnostics&& other) noexcept = default;
  ~Diagnostics() = default;

  /// Adds a diagnostic at the end and returns the list.
  Diagnostics& Append(DiagnosticPtr diag);
  /// Adds a new shared diagnostic made from `diag` at the end and returns the list.
  Diagnostics& Append(Diagnostic diag);
  /// Adds all of `other`'s diagnostics at the end, in their order, and returns the list.
  Diagnostics& Extend(const Diagnostics& other) {
    if (!other.empty()) ExtendNonEmpty(other);
    return *this;
  }
  /// Reports whether any diagnostic has error severity.
  bool HasErrors() const { return !empty() && AnyError(); }
  /// Returns the error-severity diagnostics in list order, each usable as an error value.
  std::vector<std::shared_ptr<const Diagnostic>> Errs() const;
  /// Returns "no diagnostics", the only diagnostic's text, or
  /// "FIRST, and N other diagnostic(s)".
  std::string Error() const;
  /// Returns a list of fresh copies of the diagnostics (extras and expressions stay shared,
  /// they are immutable), so changes to the copy do not reach this list.
  Diagnostics Clone() const;

  /// Number of diagnostics.
  std::size_t size() const { return items_ ? items_->size() : 0; }
  /// Reports whether the list is empty.
  bool empty() const { return items_ == nullptr || items_->empty(); }
  /// The diagnostic at `i`.
  const DiagnosticPtr& operator[](std::size_t i) const { return (*items_)[i]; }
  /// Iteration in list order.
  std::vector<DiagnosticPtr>::const_iterator begin() const { return Items().begin(); }
  /// End of iteration.
  std::vector<DiagnosticPtr>::const_iterator end() const { return Items().end(); }
  /// The underlying list.
  const std::vector<DiagnosticPtr>& Items() const { return items_ ? *items_ : NoItems(); }

 private:
  void ExtendNonEmpty(const Diagnostics& other);
  bool AnyError() const;
  // The list, made on the first append.
  std::vector<DiagnosticPtr>& MutableItems();
  // The items of every empty list.
  static const std::vector<DiagnosticPtr>& NoItems();

  std::unique_ptr<std::vector<DiagnosticPtr>> items_;
};

}  // namespace ovpolicy::vyr
