// The list an object or array of a JSON parse collects its items in before its node is made.
#pragma once

// Thread-safety: one thread at a time (the parser's).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "vyr/json/node_arena.h"

namespace ovpolicy::vyr::json {

/// Items collected in pieces of bounded size, so that a long list grows without copying what
/// it holds and hands its items on piece by piece: the parse holds a long list about once (the
/// node's runs and the one piece being moved), where one growing array would hold up to twice
/// its length while it grows and three times when it moves to a larger one.
template <class T>
class ScratchList {
 public:
  /// Appends `item`.
  void Append(T item) {
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) AddPiece();
    pieces_.back().push_back(std::move(item));
    ++size_;
  }
  /// The last item (there must be one).
  T& Last() { return pieces_.back().back(); }
  /// The number of items.
  std::size_t Size() const { return size_; }

  /// Drops every item; the pieces past the first are given back.
  void Clear() {
    if (pieces_.empty()) return;
    pieces_.resize(1);
    pieces_[0].clear();
    size_ = 0;
  }

  /// Moves every item, in order, to the end of `out` (which gets room for all of them first)
  /// and leaves the list empty; the pieces past the first are given back as they are emptied.
  template <class List>
  void MoveInto(List& out) {
    out.reserve(out.size() + size_);
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      std::vector<T>& piece = pieces_[i];
      out.insert(out.end(), std::make_move_iterator(piece.begin()),
                 std::make_move_iterator(piece.end()));
      if (i == 0) {
        piece.clear();
      } else {
        std::vector<T>().swap(piece);
      }
    }
    if (pieces_.size() > 1) pieces_.resize(1);
    size_ = 0;
  }

  /// Moves every item, in order, into runs of `out` (a SegmentedList, empty, over the memory
  /// the runs should take) and leaves the list empty. Each piece is given back once its items
  /// have moved, so a long list is held twice for at most one piece and one run.
  template <class Runs>
  void MoveIntoRuns(Runs& out) {
    using Run = NodeList<T>;
    out.Reserve(size_);
    std::size_t left = size_;
    Run run(out.get_allocator());
    std::size_t want = 0;  // the length of the run being filled
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      std::vector<T>& piece = pieces_[i];
      for (auto from = piece.begin(); from != piece.end();) {
        if (run.size() == want) {
          if (!run.empty()) out.AppendRun(std::exchange(run, Run(out.get_allocator())));
          want = std::min(left, Runs::kRunItems);
          run.reserve(want);
        }
        const auto take = static_cast<std::ptrdiff_t>(
            std::min<std::size_t>(want - run.size(), static_cast<std::size_t>(piece.end() - from)));
        run.insert(run.end(), std::make_move_iterator(from), std::make_move_iterator(from + take));
        from += take;
        left -= static_cast<std::size_t>(take);
      }
      if (i == 0) {
        piece.clear();
      } else {
        std::vector<T>().swap(piece);
      }
    }
    if (!run.empty()) out.AppendRun(std::move(run));
    if (pieces_.size() > 1) pieces_.resize(1);
    size_ = 0;
  }

 private:
  // The first piece, reused by every list, grows up to this many items; each further piece
  // holds this many.
  static constexpr std::size_t kPieceItems = 1024;
  void AddPiece() {
    if (pieces_.size() == 1 && pieces_[0].capacity() < kPieceItems) {
      pieces_[0].reserve(std::max<std::size_t>(8, 2 * pieces_[0].capacity()));
      return;
    }
    pieces_.emplace_back();
    pieces_.back().reserve(pieces_.size() == 1 ? 8 : kPieceItems);
  }

  std::vector<std::vector<T>> pieces_;
  std::size_t size_ = 0;
};

}  // namespace ovpolicy::vyr::json
