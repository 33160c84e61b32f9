// The item list of a tree object or array: one run of items, and for a long list further runs
// of a fixed length, so the parser can hand its collected items on run by run.
#pragma once

// Thread-safety: immutable once built; safe to share.

#include <cstddef>
#include <iterator>
#include <new>
#include <span>
#include <utility>

#include "vyr/json/node_arena.h"

namespace ovpolicy::vyr::json {

/// Items in order, held as a first run of any length and then runs of exactly `kRunItems`
/// (the last one may be shorter). A long list is thereby never moved into one block as a
/// whole: building it holds only one run twice. Random access costs a shift and a mask.
template <class T>
class SegmentedList {
  template <class List, class Item>
  class Iter;

 public:
  /// The length of every run after the first but the last.
  static constexpr std::size_t kRunItems = 1024;

  using value_type = T;
  using size_type = std::size_t;
  using iterator = Iter<SegmentedList, T>;
  using const_iterator = Iter<const SegmentedList, const T>;

  /// An empty list on the heap.
  SegmentedList() = default;
  /// An empty list whose runs take memory from `alloc`'s arena.
  explicit SegmentedList(NodeArenaAllocator<T> alloc) : first_(alloc) {}
  /// A list of one run: `items` (of any length).
  SegmentedList(NodeList<T> items)  // NOLINT: a list of one run stands for its run
      : first_(std::move(items)) {}
  /// A copy on the heap.
  SegmentedList(const SegmentedList& other) : first_(other.first_) {
    if (other.rest_ != nullptr) rest_ = MakeRest(*other.rest_);
  }
  /// Takes `other`'s runs.
  SegmentedList(SegmentedList&& other) noexcept
      : first_(std::move(other.first_)), rest_(std::exchange(other.rest_, nullptr)) {}
  // Tree lists are not reassigned; a list's runs stay with the memory they were made in.
  SegmentedList& operator=(const SegmentedList&) = delete;
  SegmentedList& operator=(SegmentedList&&) = delete;
  ~SegmentedList() { DropRest(); }

  /// The first run of an empty list, to be filled with at most kRunItems items in place.
  NodeList<T>& FirstRun() { return first_; }
  /// Makes room for the runs of a list of `total` items.
  void Reserve(std::size_t total) {
    if (total <= kRunItems) return;
    if (rest_ == nullptr) rest_ = MakeRest(Runs(first_.get_allocator()));
    rest_->reserve((total - 1) / kRunItems);
  }

  /// Appends the run `run`, which has at most kRunItems items; the list's last run (the first
  /// one included) must then have exactly kRunItems, when the list is not empty.
  void AppendRun(NodeList<T> run) {
    if (first_.empty() && (rest_ == nullptr || rest_->empty())) {
      first_ = std::move(run);
      return;
    }
    if (rest_ == nullptr) rest_ = MakeRest(Runs(first_.get_allocator()));
    rest_->push_back(std::move(run));
  }

  /// The number of items.
  std::size_t size() const {
    return rest_ == nullptr || rest_->empty()
               ? first_.size()
               : first_.size() + (rest_->size() - 1) * kRunItems + rest_->back().size();
  }
  /// Whether the list has no items.
  bool empty() const { return size() == 0; }
  /// The item at `i` (less than size()).
  const T& operator[](std::size_t i) const { return const_cast<SegmentedList&>(*this)[i]; }
  /// The item at `i` (less than size()).
  T& operator[](std::size_t i) {
    if (i < first_.size()) return first_[i];
    i -= first_.size();
    return (*rest_)[i / kRunItems][i % kRunItems];
  }
  /// The number of runs: one for a list of at most kRunItems items (an empty list included).
  std::size_t RunCount() const { return rest_ == nullptr ? 1 : 1 + rest_->size(); }
  /// The items of run `r` (less than RunCount()), for loops that step by pointer within a run.
  std::span<T> Run(std::size_t r) {
    return r == 0 ? std::span<T>(first_.data(), first_.size())
                  : std::span<T>((*rest_)[r - 1].data(), (*rest_)[r - 1].size());
  }
  /// The items of run `r` (less than RunCount()), for loops that step by pointer within a run.
  std::span<const T> Run(std::size_t r) const { return const_cast<SegmentedList&>(*this).Run(r); }
  /// Calls `visit` with every item in order; steps by pointer.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const T& item : first_) visit(item);
    if (rest_ == nullptr) return;
    for (const NodeList<T>& run : *rest_) {
      for (const T& item : run) visit(item);
    }
  }
  /// Whether `pred` holds for every item, asked in order until it fails; steps by pointer.
  template <class Pred>
  bool AllOf(Pred pred) const {
    for (const T& item : first_) {
      if (!pred(item)) return false;
    }
    if (rest_ == nullptr) return true;
    for (const NodeList<T>& run : *rest_) {
      for (const T& item : run) {
        if (!pred(item)) return false;
      }
    }
    return true;
  }
  /// The first item (there must be one).
  const T& front() const { return first_.front(); }
  /// The last item (there must be one).
  const T& back() const {
    return rest_ == nullptr || rest_->empty() ? first_.back() : rest_->back().back();
  }
  /// The allocator of the first run (that of the tree's arena when parsed).
  NodeArenaAllocator<T> get_allocator() const { return first_.get_allocator(); }

  /// Iteration in order.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(this, size(), nullptr); }
  const_iterator begin() const { return const_iterator(this); }
  const_iterator end() const { return const_iterator(this, size(), nullptr); }

 private:
  // A random-access iterator: the list and an index into it, with the item at the index and
  // the end of its run kept, so stepping forward costs a pointer step within a run.
  template <class List, class Item>
  class Iter {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;

    Iter() = default;
    Iter(List* list, std::size_t at) : list_(list), at_(at) { Seat(); }
    // The first item of `list` (the end when it is empty).
    explicit Iter(List* list) : list_(list) {
      auto& first = list->first_;
      if (first.empty()) return;
      item_ = first.data();
      runEnd_ = first.data() + first.size();
    }
    // The end of `list`, which has `size` items.
    Iter(List* list, std::size_t size, std::nullptr_t) : list_(list), at_(size) {}

    Item& operator*() const { return *item_; }
    Item* operator->() const { return item_; }
    Item& operator[](difference_type n) const { return (*list_)[at_ + n]; }
    Iter& operator++() {
      ++at_;
      if (++item_ == runEnd_) Seat();
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    Iter& operator--() { return *this -= 1; }
    Iter operator--(int) {
      Iter was = *this;
      --*this;
      return was;
    }
    Iter& operator+=(difference_type n) {
      at_ += n;
      Seat();
      return *this;
    }
    Iter& operator-=(difference_type n) { return *this += -n; }
    friend Iter operator+(Iter it, difference_type n) { return it += n; }
    friend Iter operator+(difference_type n, Iter it) { return it += n; }
    friend Iter operator-(Iter it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    // Every position has an item of its own and the end has none, so the item tells them apart.
    friend bool operator==(const Iter& a, const Iter& b) { return a.item_ == b.item_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.at_ <=> b.at_; }

   private:
    // Finds the item at `at_` and the end of its run (both null at the end of the list).
    void Seat() {
      item_ = runEnd_ = nullptr;
      if (list_ == nullptr) return;
      auto& first = list_->first_;
      if (at_ < first.size()) {
        item_ = first.data() + at_;
        runEnd_ = first.data() + first.size();
        return;
      }
      if (at_ >= list_->size()) return;
      const std::size_t i = at_ - first.size();
      auto& run = (*list_->rest_)[i / kRunItems];
      item_ = run.data() + i % kRunItems;
      runEnd_ = run.data() + run.size();
    }

    List* list_ = nullptr;
    std::size_t at_ = 0;
    Item* item_ = nullptr;
    Item* runEnd_ = nullptr;
  };

  using Runs = NodeList<NodeList<T>>;
  using RunsAllocator = NodeArenaAllocator<Runs>;

  // The runs after the first, made in the first run's memory (the heap for a copy).
  Runs* MakeRest(Runs runs) {
    RunsAllocator alloc(first_.get_allocator());
    Runs* at = alloc.allocate(1);
    return new (at) Runs(std::move(runs));
  }
  void DropRest() noexcept {
    if (rest_ == nullptr) return;
    rest_->~Runs();
    RunsAllocator(first_.get_allocator()).deallocate(rest_, 1);
    rest_ = nullptr;
  }

  NodeList<T> first_;
  Runs* rest_ = nullptr;  // null while the list has one run
};

}  // namespace ovpolicy::vyr::json
