/*
 * Keeps shared, immutable copies of files, keyed by the address of the caller's File. MakeAll
 * fills the map in bulk and Of on demand, while Find never stores what it copies.
 */
#include "policy/configs/file_records.h"

#include <utility>
#include <vector>

#include "vyr/vyrparse/bounded_pool.h"

namespace ovpolicy::policy::configs {

using runtime::framework::File;

void FileRecords::MakeAll(const runtime::framework::FileMap& files) {
  if (madeFor_ == &files && madeCount_ == files.size()) return;
  std::vector<const File*> missing;
  for (const auto& [file, parsed] : files) {
    auto it = byFile_.find(&file);
    // An address alone proves nothing, since its contents may have changed, so the values are
    // compared too.
    if (it == byFile_.end() || *it->second != file) missing.push_back(&file);
  }
  // The copies are made side by side; the map is filled on this thread.
  std::vector<std::shared_ptr<const File>> made(missing.size());
  // Each task writes only its own element of made, so the tasks need no lock.
  vyr::vyrparse::RunBounded(
      missing.size(), [&](std::size_t i) { made[i] = std::make_shared<const File>(*missing[i]); });
  byFile_.reserve(byFile_.size() + missing.size());
  for (std::size_t i = 0; i < missing.size(); ++i) byFile_[missing[i]] = std::move(made[i]);
  madeFor_ = &files;
  madeCount_ = files.size();
}

std::shared_ptr<const File> FileRecords::Of(const File& file) {
  std::shared_ptr<const File>& slot = byFile_[&file];
  // Replacing the slot leaves earlier holders with their old copy.
  if (slot == nullptr || *slot != file) slot = std::make_shared<const File>(file);
  return slot;
}

std::shared_ptr<const File> FileRecords::Find(const File& file) const {
  if (auto it = byFile_.find(&file); it != byFile_.end() && *it->second == file) return it->second;
  return std::make_shared<const File>(file);
}

}  // namespace ovpolicy::policy::configs
