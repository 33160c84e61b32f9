#include "vyr/vyrsyntax/attribute_names.h"

#include <algorithm>
#include <string_view>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// Up to this many attributes a name is compared with each one before it as it comes.
constexpr std::size_t kCompared = 16;

// The first `to - from` bytes of `name` from `from` on (zeros past its end) as a number that
// orders as the bytes do.
std::uint64_t BytesOf(std::string_view name, std::size_t from, std::size_t to) {
  std::uint64_t prefix = 0;
  for (std::size_t i = from; i < to; ++i) {
    const auto byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
    prefix = (prefix << 8) | byte;
  }
  return prefix;
}

// Where `attr`'s name starts in the source: the attributes of a body come in this order.
std::int64_t OffsetOf(const Attribute& attr) { return attr.Offsets(attr.NameSpan).Start; }

// An attribute with the first sixteen bytes of its name as two numbers that order as the
// bytes do (taken before a sort), so that ordering seldom reads the name itself: names that
// differ in their first sixteen bytes (most) are ordered by the numbers alone.
struct Keyed {
  std::uint64_t High;
  std::uint64_t Low;
  const Attribute* Attr;
};

Keyed KeyOf(const Attribute* attr) {
  const std::string_view name = attr->Name;
  return Keyed{BytesOf(name, 0, 8), BytesOf(name, 8, 16), attr};
}

// Name order, then source order.
bool Before(const Keyed& a, const Keyed& b) {
  if (a.High != b.High) return a.High < b.High;
  if (a.Low != b.Low) return a.Low < b.Low;
  if (a.Attr->Name != b.Attr->Name) return a.Attr->Name < b.Attr->Name;
  return OffsetOf(*a.Attr) < OffsetOf(*b.Attr);
}

// The head of one sorted run while the runs are merged: its next attribute and where the run
// goes on.
struct RunHead {
  Keyed Next;
  const Attribute** Rest;
  const Attribute** End;
};

}  // namespace

const Attribute* AttributeNames::Add(const Attribute* attr, std::size_t diags) {
  const std::size_t count = shared_.size() - first_;
  if (count < kCompared) {
    for (std::size_t i = 0; i < count; ++i) {
      if (At(i).Name == attr->Name) return &At(i);
    }
  }
  if (count == 0) {
    firstDiags_ = lastDiags_ = diags;
  } else if (diags != lastDiags_) {
    diagSteps_.push_back(DiagStep{OffsetOf(*attr), diags});
    lastDiags_ = diags;
  }
  shared_.Append(attr);
  return nullptr;
}

std::size_t AttributeNames::DiagsAt(std::int64_t offset) const {
  auto after =
      std::upper_bound(diagSteps_.begin(), diagSteps_.end(), offset,
                       [](std::int64_t o, const DiagStep& step) { return o < step.Offset; });
  return after == diagSteps_.begin() ? firstDiags_ : (after - 1)->Diags;
}

std::vector<LateRepeat> AttributeNames::MoveInto(NodeArena& arena, NameTable<Attribute>& table) {
  const std::size_t count = shared_.size() - first_;
  std::vector<LateRepeat> repeats;
  if (count == 0) return repeats;  // a body of blocks alone keeps its empty table
  if (count <= kCompared) {
    // Compared as they came: the names are distinct.
    table.Assign(arena, count, [&](std::size_t i) { return &At(i); });
    shared_.Truncate(first_);
    return repeats;
  }
  // Each block's run is sorted in place, then the runs are merged into the table: the list
  // and the table are all the room it takes.
  std::vector<RunHead> heads;
  std::vector<Keyed> keyed;
  keyed.reserve(std::min(count, GatheredAttributes::kBlock));
  for (std::size_t at = first_; at < shared_.size();) {
    const std::size_t n = shared_.RunFrom(at);
    const Attribute** run = shared_.Run(at);
    keyed.clear();
    for (std::size_t i = 0; i < n; ++i) keyed.push_back(KeyOf(run[i]));
    std::sort(keyed.begin(), keyed.end(), Before);
    for (std::size_t i = 0; i < n; ++i) run[i] = keyed[i].Attr;
    heads.push_back(RunHead{keyed.front(), run + 1, run + n});
    at += n;
  }
  // A heap of the runs' heads, the first in order on top.
  const auto later = [](const RunHead& a, const RunHead& b) { return Before(b.Next, a.Next); };
  std::make_heap(heads.begin(), heads.end(), later);
  // The table takes room for every attribute; names set again (errors) leave some unused.
  table.AssignWritten(arena, count, [&](const Attribute** sorted) {
    std::size_t kept = 0;
    while (!heads.empty()) {
      std::pop_heap(heads.begin(), heads.end(), later);
      RunHead& head = heads.back();
      const Attribute* attr = head.Next.Attr;
      // The first of each run of one name is kept; the rest are repeats.
      if (kept > 0 && attr->Name == sorted[kept - 1]->Name) {
        repeats.push_back(LateRepeat{sorted[kept - 1], attr, DiagsAt(OffsetOf(*attr))});
      } else {
        sorted[kept++] = attr;
      }
      if (head.Rest == head.End) {
        heads.pop_back();
      } else {
        head.Next = KeyOf(*head.Rest++);
        std::push_heap(heads.begin(), heads.end(), later);
      }
    }
    return kept;
  });
  std::sort(repeats.begin(), repeats.end(), [](const LateRepeat& a, const LateRepeat& b) {
    return OffsetOf(*a.Again) < OffsetOf(*b.Again);
  });
  shared_.Truncate(first_);
  return repeats;
}

}  // namespace ovpolicy::vyr::vyrsyntax
