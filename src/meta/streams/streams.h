// The process's pair of output streams, standard output and standard error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "meta/streams/color.h"
#include "meta/streams/color_template.h"
#include "meta/streams/stream.h"
#include "policy/diagnostics/format.h"
#include "policy/diagnostics/snippet/snippet.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::meta::streams {

/// The output streams every command shares, with the base directory for file names.
class Streams {
 public:
  /// The colour formatter of the diagnostic renderer.
  ColorFormatter Color;
  /// The stream over standard output.
  Stream Stdout;
  /// The stream over standard error.
  Stream Stderr;
  /// The directory file names are shown relative to; empty shows them unchanged.
  std::string BasePath;

  /// Makes the streams over descriptors 1 and 2, each with a copy of `color`.
  explicit Streams(ColorFormatter color = {});
  /// Makes the streams from the given parts (for tests and redirection).
  Streams(Stream out, Stream err, ColorFormatter color);

  /// `Print` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Print(const Args&... operands) const {
    return Stdout.Print(operands...);
  }
  /// `Println` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Println(const Args&... operands) const {
    return Stdout.Println(operands...);
  }
  /// `Printf` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Printf(std::string_view format, Args&&... args) const {
    return Stdout.Printf(format, std::forward<Args>(args)...);
  }
  /// `Wordwrap` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Wordwrap(const Args&... operands) const {
    return Stdout.Wordwrap(operands...);
  }
  /// `Wordwrapln` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Wordwrapln(const Args&... operands) const {
    return Stdout.Wordwrapln(operands...);
  }
  /// `Wordwrapf` of `Stdout`.
  template <class... Args>
  std::optional<errors::Error> Wordwrapf(std::string_view format, Args&&... args) const {
    return Stdout.Wordwrapf(format, std::forward<Args>(args)...);
  }

  /// `Print` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Eprint(const Args&... operands) const {
    return Stderr.Print(operands...);
  }
  /// `Println` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Eprintln(const Args&... operands) const {
    return Stderr.Println(operands...);
  }
  /// `Printf` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Eprintf(std::string_view format, Args&&... args) const {
    return Stderr.Printf(format, std::forward<Args>(args)...);
  }
  /// `Wordwrap` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Ewordwrap(const Args&... operands) const {
    return Stderr.Wordwrap(operands...);
  }
  /// `Wordwrapln` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Ewordwrapln(const Args&... operands) const {
    return Stderr.Wordwrapln(operands...);
  }
  /// `Wordwrapf` of `Stderr`.
  template <class... Args>
  std::optional<errors::Error> Ewordwrapf(std::string_view format, Args&&... args) const {
    return Stderr.Wordwrapf(format, std::forward<Args>(args)...);
  }

  /// `Wordwrapln` of `Stdout` with `text` as the single operand.
  std::optional<errors::Error> PrintOutput(std::string_view text) const {
    return Stdout.Wordwrapln(text);
  }
  /// `PrintOutput` of the text of `line` (made with the formatter of `Stdout`) with `holes`.
  std::optional<errors::Error> PrintOutput(const ColorTemplate& line,
                                           std::span<const std::string_view> holes) const {
    return Stdout.EmitExpanded(line.Expand(holes), true, true);
  }
  /// Formats first, then `Wordwrapln` of `Stdout` with the result as the single operand.
  template <class... Args>
  std::optional<errors::Error> PrintOutputf(std::string_view format, Args&&... args) const {
    return PrintOutput(policy::diagnostics::Sprintf(format, std::forward<Args>(args)...));
  }

  /// Prints each diagnostic as a box on `Stderr`, in list order: rendered to `Stderr.Columns()`,
  /// then markup expanded and wrapped once more to that width, one write per box. `files` is the
  /// parser's map of files, from which the source lines come.
  void PrintDiagnostics(const vyr::Diagnostics& diags,
                        const policy::diagnostics::snippet::FileMap& files) const;
  /// Returns the box of one diagnostic for a console `width` columns wide, with colour markup
  /// unexpanded: the bar, severity and summary, the source lines with the subject underlined,
  /// the values of the expression's variables and the function being called, the detail, and a
  /// nested diagnostic carried as an extra. A severity other than error and warning gets no bar.
  /// Framing stops at the first body line of 64 KiB or more: the bottom line follows directly.
  std::string Diagnostic(const vyr::Diagnostic& diag, int width,
                         const policy::diagnostics::snippet::FileMap& files) const;

  /// Sets `BasePath`.
  void SetBasePath(std::string path) { BasePath = std::move(path); }
  /// Returns the name to show for a file: `path` relative to `BasePath` (lexically) when that
  /// form is shorter, else `path` unchanged (also when either is empty).
  std::string RelativePath(std::string_view path) const;
};

}  // namespace ovpolicy::meta::streams
