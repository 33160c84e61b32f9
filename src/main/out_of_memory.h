// How the program ends when memory runs out: one line on standard error and exit code 1, on the
// main thread (where the command's stack unwinds first) as on any other thread.
#pragma once

// Thread-safety: `ReportOutOfMemory` is safe from any thread; install the handler once, first.
namespace ovpolicy::main {

/// The line written when memory runs out.
inline constexpr char kOutOfMemoryLine[] = "Error: out of memory\n";

/// Writes the out-of-memory line to standard error without allocating; returns the exit code 1.
int ReportOutOfMemory();

/// Makes an exception that reaches std::terminate (one thrown out of a thread's function or a
/// noexcept function) end the process with the out-of-memory line and exit code 1 when it is a
/// std::bad_alloc; any other exception goes to the handler that was installed before.
void InstallOutOfMemoryExit();

}  // namespace ovpolicy::main
