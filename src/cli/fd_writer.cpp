/*
 * Passes bytes on to stdlog::WriteAll; StderrWriter shares one writer for descriptor 2.
 */
#include "cli/fd_writer.h"

#include "stdlog/stderr.h"

namespace ovpolicy::cli {

void FdWriter::Write(std::string_view bytes) { stdlog::WriteAll(fd_, bytes); }

Writer& StderrWriter() {
  static FdWriter w(2);
  return w;
}

}  // namespace ovpolicy::cli
