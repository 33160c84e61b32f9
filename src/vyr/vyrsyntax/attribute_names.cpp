#include "vyr/vyrsyntax/attribute_names.h"

#include <algorithm>
#include <string_view>

namespace ovpolicy::vyr::vyrsyntax {

namespace {

// Up to this many attributes a name is compared with each one before it as it comes.
constexpr std::size_t kCompared = 16;

// The first eight bytes of `name` (zeros past its end) as a number that orders as the bytes do.
std::uint64_t PrefixOf(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
    prefix = (prefix << 8) | byte;
  }
  return prefix;
}

// Where `attr`'s name starts in the source: the attributes of a body come in this order.
std::int64_t OffsetOf(const Attribute& attr) { return attr.Offsets(attr.NameSpan).Start; }

// Name order, then source order.
bool Before(const GatheredAttribute& a, const GatheredAttribute& b) {
  if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
  if (a.Attr->Name != b.Attr->Name) return a.Attr->Name < b.Attr->Name;
  return OffsetOf(*a.Attr) < OffsetOf(*b.Attr);
}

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
  // Room for the attributes of the usual bodies at once, on the parse's first attribute.
  if (shared_.capacity() == 0) shared_.reserve(kCompared * 2);
  shared_.push_back(GatheredAttribute{0, attr});  // the prefix is taken only for a sort
  return nullptr;
}

std::size_t AttributeNames::DiagsAt(std::int64_t offset) const {
  auto after =
      std::upper_bound(diagSteps_.begin(), diagSteps_.end(), offset,
                       [](std::int64_t o, const DiagStep& step) { return o < step.Offset; });
  return after == diagSteps_.begin() ? firstDiags_ : (after - 1)->Diags;
}

std::vector<LateRepeat> AttributeNames::MoveInto(NameTable<Attribute>& table) {
  const auto first = shared_.begin() + static_cast<std::ptrdiff_t>(first_);
  std::vector<LateRepeat> repeats;
  if (first == shared_.end()) return repeats;  // a body of blocks alone keeps its empty table
  if (shared_.end() - first <= static_cast<std::ptrdiff_t>(kCompared)) {
    // Compared as they came: the names are distinct.
    table.Assign(static_cast<std::size_t>(shared_.end() - first),
                 [&](std::size_t i) { return first[static_cast<std::ptrdiff_t>(i)].Attr; });
  } else {
    for (auto it = first; it != shared_.end(); ++it) it->Prefix = PrefixOf(it->Attr->Name);
    std::sort(first, shared_.end(), Before);
    // The first of each run of one name stays where it is; the rest are repeats.
    auto kept = first;
    for (auto it = first; it != shared_.end(); ++it) {
      if (it != first && it->Attr->Name == (kept - 1)->Attr->Name) {
        repeats.push_back(LateRepeat{(kept - 1)->Attr, it->Attr, DiagsAt(OffsetOf(*it->Attr))});
        continue;
      }
      *kept++ = *it;
    }
    table.AssignSorted(static_cast<std::size_t>(kept - first),
                       [&](std::size_t i) { return first[static_cast<std::ptrdiff_t>(i)].Attr; });
    std::sort(repeats.begin(), repeats.end(), [](const LateRepeat& a, const LateRepeat& b) {
      return OffsetOf(*a.Again) < OffsetOf(*b.Again);
    });
  }
  shared_.erase(first, shared_.end());
  return repeats;
}

}  // namespace ovpolicy::vyr::vyrsyntax
