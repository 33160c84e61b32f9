// One shared copy of each policy file's record, for everything made from the file's blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/parser.h"

// Thread-safety: `MakeAll` and `Of` on one thread; `Find` from many at once while neither runs.
namespace ovpolicy::policy::configs {

/// The shared records of the files one preparation parses: the parsers of its blocks take a
/// file's record from here, so the locals and policies of a file hold it once between them.
/// Records are kept by the place of the record the preparation hands the parsers; a record of
/// another value at the same place gets a copy of its own.
class FileRecords {
 public:
  /// Makes the copies of the records of `files` that are not made yet, before the read-ahead's
  /// threads ask for them; the same map again makes nothing.
  void MakeAll(const runtime::framework::FileMap& files);
  /// The shared copy of `file`, made and kept on the first call for it.
  std::shared_ptr<const runtime::framework::File> Of(const runtime::framework::File& file);
  /// The shared copy of `file` made before, or else a copy of its own that is not kept.
  std::shared_ptr<const runtime::framework::File> Find(const runtime::framework::File& file) const;

 private:
  std::unordered_map<const runtime::framework::File*,
                     std::shared_ptr<const runtime::framework::File>>
      byFile_;
  const runtime::framework::FileMap* madeFor_ = nullptr;  // the map `MakeAll` covered last
  std::size_t madeCount_ = 0;                             // and its size then
};

}  // namespace ovpolicy::policy::configs
