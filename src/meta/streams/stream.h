// One console output stream: formats, expands colour markup, optionally wraps, writes once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "meta/streams/color.h"
#include "meta/streams/operand.h"
#include "policy/diagnostics/format.h"

namespace ovpolicy::meta::streams {

/// An output stream over a file descriptor (standard output or standard error) with its colour
/// formatter. Each print builds the whole text, expands its markup, wraps it when asked, adds the
/// line end when asked, and writes it with one write; on descriptor 2 under the process's
/// standard-error lock. A reader that has gone away drops the text silently (the program ignores
/// SIGPIPE); any other failed write is kept, so that the program's end can report it.
/// Thread-safety: prints may come from any thread; copies share the record of failed writes.
class Stream {
 public:
  /// Makes a stream over `fd` that expands markup with `color`. A positive `columns` is the
  /// width `Columns()` reports in place of the terminal's (output that is captured).
  explicit Stream(int fd, ColorFormatter color = {}, int columns = 0);

  /// Returns the descriptor the stream writes to.
  int Fd() const { return fd_; }
  /// Returns the stream's colour formatter.
  const ColorFormatter& Formatter() const { return color_; }

  /// Writes `data` unchanged (no markup expansion): the stream as a plain writer.
  std::optional<errors::Error> Write(std::string_view data) const;

  /// Writes the joined operands, markup expanded.
  template <class... Args>
  std::optional<errors::Error> Print(const Args&... operands) const {
    return Emit(JoinOperands({Operand(operands)...}), false, false);
  }
  /// Writes the joined operands, markup expanded, and a line end.
  template <class... Args>
  std::optional<errors::Error> Println(const Args&... operands) const {
    return Emit(JoinOperands({Operand(operands)...}), false, true);
  }
  /// Writes the formatted text (policy::diagnostics::Sprintf verbs), markup expanded.
  template <class... Args>
  std::optional<errors::Error> Printf(std::string_view format, Args&&... args) const {
    return Emit(policy::diagnostics::Sprintf(format, std::forward<Args>(args)...), false, false);
  }
  /// Writes the joined operands, markup expanded and wrapped to `Columns()`.
  template <class... Args>
  std::optional<errors::Error> Wordwrap(const Args&... operands) const {
    return Emit(JoinOperands({Operand(operands)...}), true, false);
  }
  /// Writes the joined operands, markup expanded and wrapped to `Columns()`, and a line end.
  template <class... Args>
  std::optional<errors::Error> Wordwrapln(const Args&... operands) const {
    return Emit(JoinOperands({Operand(operands)...}), true, true);
  }
  /// Writes the formatted text, markup expanded and wrapped to `Columns()`.
  template <class... Args>
  std::optional<errors::Error> Wordwrapf(std::string_view format, Args&&... args) const {
    return Emit(policy::diagnostics::Sprintf(format, std::forward<Args>(args)...), true, false);
  }

  /// Returns the error of the first write that failed on this stream or a copy of it, if any.
  std::optional<errors::Error> FirstFailure() const;

  /// Returns the width of the terminal the descriptor is attached to; 78 when it is no terminal
  /// or reports a width of 0. A stream made with a fixed width returns that width. A descriptor
  /// found to be no terminal is not asked again.
  int Columns() const;
  /// Returns `text` with its markup expanded by the stream's formatter.
  std::string Color(std::string_view text) const { return color_.Color(text); }
  /// Returns the markup tokens that start `text` (see `streams::ColorPrefix`).
  std::string ColorPrefix(std::string_view text) const { return streams::ColorPrefix(text); }

  /// Expands the markup of `text`, wraps it to `Columns()` when `wrap`, adds a line end when
  /// `newline`, and writes the result once.
  std::optional<errors::Error> Emit(std::string_view text, bool wrap, bool newline) const;
  /// `Emit` of a text whose markup is already expanded (a `ColorTemplate`'s, made with this
  /// stream's formatter).
  std::optional<errors::Error> EmitExpanded(std::string text, bool wrap, bool newline) const;

 private:
  struct Failures;

  int fd_;
  ColorFormatter color_;
  int columns_;  // > 0: the fixed width
  std::shared_ptr<Failures>
      failures_;  // shared by the copies of the stream, as is the terminal test
};

/// The width a stream reports when its descriptor is no terminal.
inline constexpr int kDefaultColumns = 78;

}  // namespace ovpolicy::meta::streams
