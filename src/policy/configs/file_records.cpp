#include "policy/configs/file_records.h"

namespace ovpolicy::policy::configs {

std::shared_ptr<const runtime::framework::File> FileRecords::Of(
    const runtime::framework::File& file) {
  sync::LightMutexLock lock(mu_);
  std::shared_ptr<const runtime::framework::File>& slot = byFile_[&file];
  if (slot == nullptr || *slot != file) {
    slot = std::make_shared<const runtime::framework::File>(file);
  }
  return slot;
}

}  // namespace ovpolicy::policy::configs
