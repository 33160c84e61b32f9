// Running a program in a private mount namespace whose /etc/passwd is replaced by a given file.
#pragma once

namespace ovpolicy::casetest {

/// The hidden first argument that makes ov_casetest act as the namespace launcher:
/// `ov_casetest --namespace-exec FILE TARGET [FILE TARGET...] -- PROGRAM ARG...`.
inline constexpr const char* kNamespaceExecFlag = "--namespace-exec";

/// The exit code of the launcher when it cannot make the namespace; its standard error then
/// begins with `kNamespaceFailedPrefix`.
inline constexpr int kNamespaceFailedCode = 86;
inline constexpr const char* kNamespaceFailedPrefix = "ov_casetest: no mount namespace: ";

/// Unshares the mount namespace, binds each FILE over its TARGET and executes PROGRAM with its
/// arguments and the current environment; returns only on failure.
int NamespaceExec(int argc, char** argv);

}  // namespace ovpolicy::casetest
