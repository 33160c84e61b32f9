// Reading the blocks of one kind of every file at once, on the parse pool, before the serial
// pass of the parsers takes the reads in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "policy/configs/body_parts.h"
#include "policy/configs/parser_types.h"
#include "vyr/body.h"
#include "vyr/vyrparse/bounded_pool.h"

// Thread-safety: the reads are made on the pool, each file's by one job, and joined before
// `ReadAheadBlocks` returns; the result then belongs to the parser that asked for it.
namespace ovpolicy::policy::configs {

/// The blocks of one kind read ahead, by file and block, until the serial pass takes them.
template <class Read>
struct BlockReads {
  /// Keyed by the file (as `Prepare` hands it to `Parse`) and the byte where the block
  /// starts: every taking of a body's blocks makes new block records of the same tree.
  using Key = std::pair<const framework::File*, std::int32_t>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.first) * 31 + std::hash<std::int32_t>()(k.second);
    }
  };
  std::unordered_map<Key, Read, KeyHash> ByBlock;

  /// The read of `block` of `file`, taken out; nothing when it was not read ahead.
  std::optional<Read> Take(const framework::File& file, const vyr::Block& block) {
    auto it = ByBlock.find({&file, block.DefRange.Start.Byte});
    if (it == ByBlock.end()) return std::nullopt;
    std::optional<Read> out(std::move(it->second));
    ByBlock.erase(it);
    return out;
  }
};

/// Below this many files, reading ahead costs more in threads than it saves.
inline constexpr std::size_t kReadAheadFiles = 16;

/// Reads every block that `schema` takes from every file's body with `read` (a block, its
/// file; nothing skips the block) on the parse pool; null below `kReadAheadFiles` files. A
/// file whose reading throws is left to the serial pass, which reads it again and meets the
/// same failure in its place.
template <class Read, class ReadFn>
std::shared_ptr<BlockReads<Read>> ReadAheadBlocks(const framework::FileMap& files,
                                                  const vyr::BodySchema& schema,
                                                  const ReadFn& read) {
  if (files.size() < kReadAheadFiles) return nullptr;
  std::vector<std::pair<const framework::File*, vyr::BodyPtr>> work;
  work.reserve(files.size());
  for (const auto& [file, parsed] : files) {
    if (parsed != nullptr && parsed->Body != nullptr) work.emplace_back(&file, parsed->Body);
  }
  std::vector<std::vector<std::pair<std::int32_t, Read>>> perFile(work.size());
  vyr::vyrparse::RunBounded(work.size(), [&](std::size_t i) {
    try {
      ParseResult scratch;
      for (const auto& block : TakeBlocks(work[i].second, schema, scratch)) {
        std::optional<Read> one = read(*block, *work[i].first);
        if (one) perFile[i].emplace_back(block->DefRange.Start.Byte, std::move(*one));
      }
    } catch (...) {
      perFile[i].clear();
    }
  });
  auto reads = std::make_shared<BlockReads<Read>>();
  for (std::size_t i = 0; i < work.size(); ++i) {
    for (auto& [start, one] : perFile[i]) {
      reads->ByBlock.try_emplace({work[i].first, start}, std::move(one));
    }
  }
  return reads;
}

}  // namespace ovpolicy::policy::configs
