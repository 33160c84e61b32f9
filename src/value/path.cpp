/*
 * Represents a path into a nested value as a chain of nodes linked from the last step back to the
 * first. Extending a path allocates one node that points at the old chain, so paths with a common
 * start share it and no existing path changes. Steps turns the chain into first-to-last order, and
 * Apply and both text forms run over that list. Error phrases leave out keys that are hidden or
 * marked, while the debug form prints them.
 */
#include "value/path.h"

#include <algorithm>

#include "unicode/quote.h"
#include "value/error.h"
#include "value/number.h"
#include "value/text.h"
#include "value/type.h"
#include "value/typed_value.h"
#include "value/value_node.h"

namespace ovpolicy::value {

namespace detail {

// An attribute step uses name and an index step uses key; the other one keeps its default. The
// size counts the steps up to and including this node, but stays 0 in a node made by PathStep
// itself, which belongs to no path.
struct PathNode {
  std::shared_ptr<const PathNode> parent;
  std::size_t size = 0;
  bool isAttr = false;
  bool hidden = false;
  std::string name;
  TypedValue key;
};

}  // namespace detail

using detail::PathNode;

PathStep PathStep::GetAttr(std::string name) {
  auto n = std::make_shared<PathNode>();
  n->isAttr = true;
  n->name = std::move(name);
  return PathStep(std::move(n));
}

PathStep PathStep::Index(TypedValue key) {
  auto n = std::make_shared<PathNode>();
  n->key = std::move(key);
  return PathStep(std::move(n));
}

bool PathStep::IsGetAttr() const { return node_->isAttr; }
const std::string& PathStep::Name() const { return node_->name; }
const TypedValue& PathStep::Key() const { return node_->key; }
bool PathStep::KeyHidden() const { return node_->hidden; }

// Neither the hidden flag nor the position in a path is compared, so a hidden and a plain index
// step with the same key are equal.
bool PathStep::operator==(const PathStep& other) const {
  if (node_->isAttr != other.node_->isAttr) return false;
  if (node_->isAttr) return node_->name == other.node_->name;
  return node_->key.RawEquals(other.node_->key);
}

namespace {

// Copies the step's fields into a new node, because the given step may belong to another path and
// have a parent of its own. A null parent means the empty path, so the first step gets size 1.
std::shared_ptr<const PathNode> Extend(const std::shared_ptr<const PathNode>& parent,
                                       const PathNode& step) {
  auto n = std::make_shared<PathNode>();
  n->parent = parent;
  n->size = (parent ? parent->size : 0) + 1;
  n->isAttr = step.isAttr;
  n->hidden = step.hidden;
  n->name = step.name;
  n->key = step.key;
  return n;
}

}  // namespace

ValuePath ValuePath::GetAttr(std::string name) const {
  PathNode s;
  s.isAttr = true;
  s.name = std::move(name);
  return ValuePath(Extend(node_, s));
}

ValuePath ValuePath::Index(TypedValue key) const {
  PathNode s;
  s.key = std::move(key);
  return ValuePath(Extend(node_, s));
}

ValuePath ValuePath::IndexHidden(TypedValue key) const {
  PathNode s;
  s.key = std::move(key);
  s.hidden = true;
  return ValuePath(Extend(node_, s));
}

ValuePath ValuePath::Append(const PathStep& step) const {
  return ValuePath(Extend(node_, *step.node_));
}

std::size_t ValuePath::size() const { return node_ ? node_->size : 0; }

std::vector<PathStep> ValuePath::Steps() const {
  std::vector<PathStep> out;
  out.reserve(size());
  // Walks from the last step to the first, hence the reversal after it. The steps share the nodes
  // and copy no keys.
  for (auto n = node_; n; n = n->parent) out.push_back(PathStep(n));
  std::reverse(out.begin(), out.end());
  return out;
}

PathStep ValuePath::Last() const {
  if (!node_) throw MisuseError("Last of the empty path");
  return PathStep(node_);
}

ValuePath ValuePath::Parent() const { return node_ ? ValuePath(node_->parent) : ValuePath(); }

bool ValuePath::operator==(const ValuePath& other) const {
  // With equal sizes both chains end together, so the loop only has to test a for null.
  if (size() != other.size()) return false;
  auto a = node_;
  auto b = other.node_;
  // Stops as soon as both sides reach the same node, since everything before it is shared: two
  // paths built from one base compare only the steps added after it.
  while (a && a != b) {
    PathStep x(a), y(b);
    if (!(x == y)) return false;
    a = a->parent;
    b = b->parent;
  }
  return true;
}

Expected<TypedValue, Error> ValuePath::Apply(const TypedValue& v) const {
  TypedValue cur = v;
  // Holds the steps that have already succeeded, so an error points at the value where the walk
  // got stuck: asking for .rules[5] in a tuple of one reports .rules.
  ValuePath done;
  for (const PathStep& s : Steps()) {
    if (s.IsGetAttr()) {
      // IsNull is asked only of a known value; an unknown object with the right attribute passes
      // on to GetAttr.
      if (!cur.Type().IsObject() || !cur.Type().HasAttribute(s.Name()) ||
          (cur.IsKnown() && cur.IsNull())) {
        return Error("unsupported attribute " + unicode::Quote(s.Name()), done);
      }
      cur = cur.GetAttr(s.Name());
      done = done.GetAttr(s.Name());
    } else {
      const ValueType& t = cur.Type();
      // Sets are not in this list, so a path that steps into a set element is an error here.
      bool indexable = t.IsList() || t.IsMap() || t.IsTuple();
      if (!indexable || cur.IsNoValue() || (cur.IsKnown() && cur.IsNull())) {
        return Error("cannot index a value of type " + t.FriendlyName(), done);
      }
      TypedValue has = cur.HasIndex(s.Key());
      // Only a definite no is an error; when the answer is unknown, Index goes ahead. Marks are
      // stripped before the bool is read.
      if (has.IsKnown() && !has.Unmark().first.True()) {
        return Error("the key does not identify an element", done);
      }
      cur = cur.Index(s.Key());
      // Append keeps the step's hidden flag, which Index(s.Key()) would lose.
      done = done.Append(s);
    }
  }
  return cur;
}

namespace {

// The key as text when it is a known, non-null, unmarked number or string.
std::string StepPhrase(const PathNode& n) {
  std::string out;
  if (n.isAttr) {
    out = "attribute ";
    out += unicode::Quote(n.name);
    return out;
  }
  const TypedValue& k = n.key;
  out = "element";
  // This check must stay ahead of the code that adds the key, because error phrases would
  // otherwise reveal the content of marked keys. It also guards the reads below, which need a
  // known, non-null key.
  if (n.hidden || k.ContainsMarked() || !k.IsKnown() || k.IsNull()) return out;
  if (k.Type().Kind() == TypeKind::Number) {
    out += ' ';
    out += k.AsNumber().ToDecimalString();
  } else if (k.Type().Kind() == TypeKind::String) {
    out += ' ';
    out += unicode::Quote(k.AsString());
  }
  return out;
}

std::string DebugStep(const PathNode& n) {
  std::string out;
  if (n.isAttr) {
    out += '.';
    out += n.name;
    return out;
  }
  // Looks beneath marks and does not ask about the hidden flag, so a marked "k1" appears as ["k1"]
  // here but as a bare element in StepPhrase.
  const TypedValue& k = detail::Content(n.key);
  out += '[';
  if (k.IsKnown() && !k.IsNull() && k.Type().Kind() == TypeKind::Number) {
    out += k.AsNumber().ToDecimalString();
  } else if (k.IsKnown() && !k.IsNull() && k.Type().Kind() == TypeKind::String) {
    out += unicode::Quote(k.AsString());
  } else {
    out += "...";
  }
  out += ']';
  return out;
}

}  // namespace

std::string ValuePath::ErrorPhrase() const {
  std::string out;
  for (const PathStep& s : Steps()) {
    // No step phrase is empty, so an empty string reliably means the first step, which gets no
    // separator.
    if (!out.empty()) out += ": ";
    out += StepPhrase(*s.node_);
  }
  return out;
}

std::string ValuePath::DebugString() const {
  std::string out;
  for (const PathStep& s : Steps()) out += DebugStep(*s.node_);
  return out;
}

}  // namespace ovpolicy::value
