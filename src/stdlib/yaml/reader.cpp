/*
 * Builds one value from a document's events. `Read` gets the events first, then `Builder` walks
 * them with an explicit stack of open collections: a start event pushes a `Frame`, an end event
 * pops it and makes its value, and `Deliver` hands each finished node to the frame now on top, or
 * makes it the result when none is open. Anchors keep finished values together with their node
 * counts, so an alias is charged for its whole expansion before it is used. The first error ends
 * the walk.
 */
#include "stdlib/yaml/reader.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "unicode/quote.h"
#include "value/error.h"
#include "value/text.h"
#include "value/type.h"
#include "value/value.h"

namespace ovpolicy::stdlib::yaml {
namespace {

using value::TypedValue;

// A collection being read.
struct Frame {
  bool mapping = false;
  Mark mark;
  std::string anchor;
  // For "[a, *x]", where x stands for 3 nodes, this ends as 1 + 1 + 3 = 5.
  std::uint64_t size = 1;         // nodes it stands for, what aliases add included
  std::vector<TypedValue> items;  // a sequence's elements
  std::vector<std::pair<std::string, TypedValue>> entries;  // a mapping's own pairs
  std::vector<TypedValue> merged;  // mappings merged in, the first taking precedence
  // Holds the mapping's own keys only, so a key that also comes from a merge is an override and
  // not a duplicate.
  std::unordered_set<std::string> keys;
  bool haveKey = false;   // a key read, its value next
  bool mergeKey = false;  // that key is "<<"
  // Stays set until the mapping closes, unlike `mergeKey`, so that a second "<<" is caught.
  bool merges = false;    // a "<<" was seen
  std::string key;
};

// A node an anchor names: the value once read, and while open only the fact it is being read.
struct Anchor {
  TypedValue value;
  std::uint64_t size = 1;
  // The default suits a collection that has just begun; finished nodes are stored with false.
  bool open = true;
};

class Builder {
 public:
  // Only written nodes count: 29 of them allow aliases to add 2900. The document is held by
  // reference and must outlive the builder.
  explicit Builder(const Document& doc)
      : doc_(doc), bound_(static_cast<std::uint64_t>(doc.Nodes) * kAliasExpansionFactor) {}

  std::variant<TypedValue, ReadError> Run() {
    for (const Event& e : doc_.Events) {
      if (auto err = Step(e)) return *err;
    }
    if (!result_) return value::NullVal(value::ValueType::Dynamic());
    return *result_;
  }

 private:
  using Failure = std::optional<ReadError>;

  static Failure Fail(const Mark& m, std::string message) {
    return ReadError{m, std::move(message)};
  }

  // True when the next node would be a mapping's key; false for its value, in a sequence and at
  // the top.
  bool ExpectsKey() const {
    return !stack_.empty() && stack_.back().mapping && !stack_.back().haveKey;
  }

  Failure Step(const Event& e) {
    switch (e.Kind) {
      case EventKind::Scalar: return Scalar(e);
      case EventKind::Alias: return Alias(e);
      case EventKind::SequenceStart:
      case EventKind::MappingStart: return Open(e);
      case EventKind::SequenceEnd: return CloseSequence();
      case EventKind::MappingEnd: return CloseMapping();
    }
    return std::nullopt;
  }

  Failure Scalar(const Event& e) {
    // Elsewhere, as in "a: <<", the text is delivered as a plain scalar value.
    if (e.MergeKey && ExpectsKey()) {
      Frame& f = stack_.back();
      if (f.merges) return Fail(e.Mark, "duplicate mapping key " + unicode::Quote("<<"));
      f.merges = f.haveKey = f.mergeKey = true;
      // The merge key does not pass through `Deliver`, which would have counted it.
      ++f.size;
      return std::nullopt;
    }
    // A name defined again replaces the earlier node for the aliases that follow.
    if (!e.Anchor.empty()) anchors_[e.Anchor] = Anchor{e.Value, 1, false};
    return Deliver(e.Value, 1, e.Mark);
  }

  Failure Alias(const Event& e) {
    const auto it = anchors_.find(e.Anchor);
    if (it == anchors_.end())
      return Fail(e.Mark, "reference to undefined anchor " + unicode::Quote(e.Anchor));
    const Anchor& a = it->second;
    // In "&a [*a]" the list has no value yet when the alias is met.
    if (a.open) {
      return Fail(e.Mark, "cannot refer to anchor " + unicode::Quote(e.Anchor) +
                              " from inside its own definition");
    }
    // The sum runs over the whole document. With ten aliases a line and a first list of 11 nodes,
    // the next two lines add 110 and 1110; two more aliases of 1111 give 3442, past a bound of
    // 2900.
    added_ += a.size;
    if (added_ > bound_) {
      return Fail(e.Mark,
                  "aliases expand the document to more than " + std::to_string(bound_) + " nodes");
    }
    // The event reader's depth check sees only written brackets, not what an alias brings in. With
    // 101 collections open, a value of depth 156 just fits (101 + 156 - 1 = 256) and one of 157
    // does not.
    if (stack_.size() + a.value.Depth() - 1 > kMaxNesting) {
      return Fail(e.Mark, "document is nested more than 256 levels deep");
    }
    return Deliver(a.value, a.size, e.Mark);
  }

  Failure Open(const Event& e) {
    const bool mapping = e.Kind == EventKind::MappingStart;
    if (ExpectsKey()) return Fail(e.Mark, "only strings are allowed as mapping keys");
    // Entered before the content is read, so that an alias inside the collection finds it open.
    if (!e.Anchor.empty()) anchors_[e.Anchor] = Anchor{};
    Frame& f = stack_.emplace_back();
    f.mapping = mapping;
    f.mark = e.Mark;
    f.anchor = e.Anchor;
    return std::nullopt;
  }

  Failure CloseSequence() {
    // The frame must leave the stack before `Closed` runs, or `Deliver` would put the collection
    // into itself.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    value::Expected<TypedValue> v = value::TupleVal(std::move(f.items));
    if (!v) return Fail(f.mark, v.error().Message());
    return Closed(f, std::move(v).value());
  }

  Failure CloseMapping() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    std::vector<std::pair<std::string, TypedValue>> all;
    if (f.merged.empty()) {
      all = std::move(f.entries);
    } else {
      // A later pair wins: the lowest merge first, the mapping's own pairs last.
      for (auto m = f.merged.rbegin(); m != f.merged.rend(); ++m) {
        for (const value::Element& el : m->Elements()) {
          all.emplace_back(std::string(el.Key.AsString()), el.Value);
        }
      }
      // For merges [{a: 1}, {a: 2}] and an own pair a: 3, the list holds a as 2, 1, 3, so 3 wins;
      // without the own pair it would be 1. This relies on `ObjectVal` keeping the last pair of a
      // key.
      for (auto& p : f.entries) all.push_back(std::move(p));
    }
    value::Expected<TypedValue> v = value::ObjectVal(std::move(all));
    if (!v) return Fail(f.mark, v.error().Message());
    return Closed(f, std::move(v).value());
  }

  Failure Closed(const Frame& f, TypedValue v) {
    // Replaces the open placeholder, so aliases after this point can use the value.
    if (!f.anchor.empty()) anchors_[f.anchor] = Anchor{v, f.size, false};
    return Deliver(std::move(v), f.size, f.mark);
  }

  // Puts a read node where it belongs: the document, a sequence's element, or a mapping's key
  // or value.
  Failure Deliver(TypedValue v, std::uint64_t size, const Mark& mark) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return std::nullopt;
    }
    Frame& f = stack_.back();
    // Keys count as well as values, and a nested collection brings its full size, so the total
    // carries upwards.
    f.size += size;
    if (!f.mapping) {
      f.items.push_back(std::move(v));
      return std::nullopt;
    }
    if (!f.haveKey) return Key(f, v, mark);
    f.haveKey = false;
    if (f.mergeKey) {
      f.mergeKey = false;
      return Merge(f, std::move(v), mark);
    }
    f.entries.emplace_back(std::move(f.key), std::move(v));
    return std::nullopt;
  }

  // Accepts strings only, after scalar resolution: an unquoted yes or 1 is refused as a key, the
  // quoted form is fine. Null is tested first to get its own message.
  static Failure Key(Frame& f, const TypedValue& v, const Mark& mark) {
    if (v.IsNull()) return Fail(mark, "mapping key cannot be null");
    if (v.Type() != value::ValueType::String())
      return Fail(mark, "only strings are allowed as mapping keys");
    std::string key(v.AsString());
    if (!f.keys.insert(key).second)
      return Fail(mark, "duplicate mapping key " + unicode::Quote(key));
    f.key = std::move(key);
    f.haveKey = true;
    return std::nullopt;
  }

  // The value of "<<": a mapping, or a sequence of mappings, the first taking precedence.
  static Failure Merge(Frame& f, TypedValue v, const Mark& mark) {
    // Names the kind that cannot be merged, or gives null for a mapping, which can.
    auto kindName = [](const TypedValue& x) -> const char* {
      if (x.IsNull()) return "scalar";
      if (x.Type().IsObject()) return nullptr;
      return x.Type().IsTuple() ? "sequence" : "scalar";
    };
    if (!v.IsNull() && v.Type().IsTuple()) {
      for (const value::Element& el : v.Elements()) {
        if (const char* k = kindName(el.Value)) {
          return Fail(mark, std::string("cannot merge ") + k + " into mapping");
        }
        f.merged.push_back(el.Value);
      }
      return std::nullopt;
    }
    if (const char* k = kindName(v))
      return Fail(mark, std::string("cannot merge ") + k + " into mapping");
    f.merged.push_back(std::move(v));
    return std::nullopt;
  }

  const Document& doc_;
  std::uint64_t bound_;
  std::uint64_t added_ = 0;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::optional<TypedValue> result_;
};

}  // namespace

std::variant<TypedValue, ReadError> Read(std::string_view text) {
  std::variant<Document, ReadError> doc = ReadEvents(text);
  if (auto* err = std::get_if<ReadError>(&doc)) return std::move(*err);
  // `doc` stays alive until `Run` has returned, as the builder's reference needs.
  return Builder(std::get<Document>(doc)).Run();
}

std::string Where(const Mark& mark) {
  return "on line " + std::to_string(mark.Line) + ", column " + std::to_string(mark.Column);
}

std::string ErrorText(const ReadError& err) { return Where(err.Mark) + ": " + err.Message; }

}  // namespace ovpolicy::stdlib::yaml
