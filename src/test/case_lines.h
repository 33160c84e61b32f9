// The running and result lines of a test case, their markup expanded once per run.
#pragma once

#include <string_view>

#include "meta/streams/color_template.h"
#include "meta/streams/streams.h"

namespace ovpolicy::test {

/// What a case line reports after the case's name.
enum class CaseLineState { running, pass, deferred, skipped, fail };

/// The lines "   [light_gray]#[reset] [bold]NAME...[reset] STATE" of each state, made for the
/// formatter of one standard output stream.
/// Thread-safety: immutable once made; may be used from any thread.
class CaseLines {
 public:
  /// Makes the lines for the formatter of `out`.
  explicit CaseLines(const meta::streams::Stream& out);

  /// Prints the line of the case `name` in `state` on the standard output of `streams`, whose
  /// formatter must be the one the lines were made for.
  void Print(const meta::streams::Streams& streams, std::string_view name,
             CaseLineState state) const;
  /// Whether the lines were made for a formatter like that of `out`.
  bool MadeFor(const meta::streams::Stream& out) const;

 private:
  meta::streams::ColorFormatter color_;
  meta::streams::ColorTemplate running_, pass_, deferred_, skipped_, fail_;
};

}  // namespace ovpolicy::test
