// The notes the runner writes about a plugin executable that never completed its handshake.
#pragma once

#include <sys/types.h>

#include <string>

// Thread-safety: pure functions (they read the file system).
namespace ovpolicy::plugrine::cmdrunner {

/// The mode as text: the letters of the special type bits set (d L D c p S u g t, in this
/// order; "-" when none is), then three triplets of r, w and x ("-rwxr-xr-x").
std::string ModeText(mode_t mode);

/// The notes about the executable at `path`: its path, mode and, for an ELF, Mach-O or PE file,
/// its architecture beside this build's; empty when the file's status cannot be read.
std::string AdditionalNotesAboutCommand(const std::string& path);

/// The diagnosis text: the usual causes, then the notes about `path`.
std::string DiagnoseText(const std::string& path);

}  // namespace ovpolicy::plugrine::cmdrunner
