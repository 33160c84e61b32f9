/*
 * Keeps errors in a list and turns that list into text or into one plain error. The text comes
 * from the list's own format function or from the default one, while the plain error's cause comes
 * from Unwrap, so following causes leads from the list text to the listed errors. Results are
 * built from the list as it stands at the call.
 */
#include "multierror/multierror.h"

#include <algorithm>

#include "unicode/quote.h"

namespace ovpolicy::multierror {

std::string ListFormatFunc(const std::vector<errors::Error>& errs) {
  if (errs.size() == 1) return "1 error occurred:\n\t* " + errs.front().Message() + "\n\n";
  // Zero errors also take this plural path: the loop adds nothing, which gives "0 errors
  // occurred:\n\t\n\n".
  std::string out = std::to_string(errs.size()) + " errors occurred:\n\t";
  for (std::size_t i = 0; i < errs.size(); ++i) {
    if (i > 0) out += "\n\t";
    out += "* ";
    out += errs[i].Message();
  }
  out += "\n\n";
  return out;
}

void Error::AppendOne(const Error& list) {
  if (&list == this) {
    // Appending a list to itself doubles it; copy first so the source does not move.
    const std::vector<errors::Error> copy = list.Errors;
    Errors.insert(Errors.end(), copy.begin(), copy.end());
    return;
  }
  Errors.insert(Errors.end(), list.Errors.begin(), list.Errors.end());
}

std::string Error::Message() const {
  return ErrorFormat ? ErrorFormat(Errors) : ListFormatFunc(Errors);
}

std::optional<errors::Error> Error::ErrorOrNil() const {
  if (Errors.empty()) return std::nullopt;
  return AsError();
}

errors::Error Error::AsError() const {
  // An empty list unwraps to nothing, so its plain error carries the text but no cause.
  if (auto inner = Unwrap()) return errors::Error(Message(), std::move(*inner));
  return errors::Error(Message());
}

std::optional<errors::Error> Error::Unwrap() const {
  if (Errors.empty()) return std::nullopt;
  // A single error is returned itself, so its own causes follow directly after it.
  if (Errors.size() == 1) return Errors.front();
  return Chain(Errors).AsError();
}

std::optional<Chain> Error::ChainView() const {
  if (Errors.empty()) return std::nullopt;
  return Chain(Errors);
}

// Both indexes must be below Len(), as operator[] does not check them.
bool Error::Less(std::size_t i, std::size_t j) const {
  return Errors[i].Message() < Errors[j].Message();
}

void Error::Swap(std::size_t i, std::size_t j) { std::swap(Errors[i], Errors[j]); }

void Error::Sort() {
  std::stable_sort(
      Errors.begin(), Errors.end(),
      [](const errors::Error& a, const errors::Error& b) { return a.Message() < b.Message(); });
}

std::string Error::DebugString() const {
  std::string out = "multierror::Error{Errors: [";
  for (std::size_t i = 0; i < Errors.size(); ++i) {
    if (i > 0) out += ", ";
    unicode::AppendQuoted(out, Errors[i].Message());
  }
  out += "], ErrorFormat: ";
  out += ErrorFormat ? "custom" : "ListFormatFunc";
  out += '}';
  return out;
}

}  // namespace ovpolicy::multierror
