// The byte writers a plugin client copies plugin output to.
#pragma once

#include <memory>

#include "vyrlog/output.h"

namespace ovpolicy::plugrine {

/// A byte sink: the client's Stderr, SyncStdout and SyncStderr. Writers shared by several
/// clients must accept writes from several threads.
using Writer = vyrlog::Output;
/// A shared writer.
using WriterPtr = std::shared_ptr<Writer>;

}  // namespace ovpolicy::plugrine
