// One shared copy of each policy file's record, for everything made from the file's blocks.
#pragma once

#include <memory>
#include <unordered_map>

#include "policy/runtime/framework/file.h"
#include "sync/light_mutex.h"
#include "sync/thread_annotations.h"

// Thread-safety: `Of` is safe from any thread (one lock); the records handed out are immutable.
namespace ovpolicy::policy::configs {

/// The shared records of the files one preparation parses: the parsers of its blocks take a
/// file's record from here, so the locals and policies of a file hold it once between them.
class FileRecords {
 public:
  /// The shared copy of `file`, made on the first call for it (by identity and value).
  std::shared_ptr<const runtime::framework::File> Of(const runtime::framework::File& file);

 private:
  sync::LightMutex mu_;
  // By the record the preparation hands the parsers; a record of another value at the same
  // place gets a copy of its own.
  std::unordered_map<const runtime::framework::File*,
                     std::shared_ptr<const runtime::framework::File>>
      byFile_ OV_GUARDED_BY(mu_);
};

}  // namespace ovpolicy::policy::configs
