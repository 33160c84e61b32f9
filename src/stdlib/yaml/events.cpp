/*
 * Runs libyaml's event parser over a text and turns its C events into a `Document`. `Run` pulls
 * one event at a time, resolves scalars by text or tag, checks collection tags and nesting, and
 * stops at the first error with its place. Aliases are passed on by name, and no anchor is looked
 * up here. Each libyaml event is freed at the end of its loop turn, so what the document keeps has
 * to be its own copy.
 */
#include "stdlib/yaml/events.h"

#include <yaml.h>

#include <utility>

#include "stdlib/yaml/scalar.h"
#include "unicode/quote.h"
#include "value/text.h"
#include "value/value.h"

namespace ovpolicy::stdlib::yaml {
namespace {

// libyaml counts lines and columns from 0, `Mark` from 1.
Mark MarkOf(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

// The place of byte `offset` of `text`, counting characters by their lead bytes.
Mark MarkAtOffset(std::string_view text, std::size_t offset) {
  Mark m;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++m.Line;
      m.Column = 1;
    } else if ((c & 0xc0) != 0x80) {
      // Continuation bytes (10xxxxxx) add nothing, so a two-byte "é" moves the column by one.
      ++m.Column;
    }
  }
  return m;
}

std::string Text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : reinterpret_cast<const char*>(s);
}

// A node's tag, or none for an untagged node and the non-specific "!".
std::string_view TagOf(const yaml_char_t* s) {
  if (s == nullptr) return {};
  std::string_view tag(reinterpret_cast<const char*>(s));
  return tag == "!" ? std::string_view() : tag;
}

// Owns the libyaml parser, which must be deleted exactly once; hence no copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (!ok_) return;
    // The reader refuses a null buffer, which an empty view may hold.
    static const unsigned char kEmpty[1] = {0};
    const auto* bytes =
        text.data() != nullptr ? reinterpret_cast<const unsigned char*>(text.data()) : kEmpty;
    // libyaml keeps the pointer without copying the bytes, so the text must outlive this object.
    yaml_parser_set_input_string(&parser_, bytes, text.size());
    // Fixes the encoding, so libyaml does not try to detect one from a byte order mark.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::variant<Document, ReadError> Run() {
    if (!ok_) return ReadError{Mark{}, "out of memory"};
    Document doc;
    doc.Events.reserve(text_.size() / 8 + 16);  // about one node in eight bytes
    std::size_t documents = 0;
    std::size_t depth = 0;
    for (;;) {
      yaml_event_t ev;
      if (yaml_parser_parse(&parser_, &ev) == 0) return Failure();
      // Made only after a successful parse; from here on every `return` and `break` frees the
      // event.
      Holder hold(ev);
      switch (ev.type) {
        case YAML_STREAM_END_EVENT: return doc;
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1)
            return ReadError{MarkOf(ev.start_mark), "only a single document is allowed"};
          break;
        case YAML_SCALAR_EVENT: {
          const auto& sc = ev.data.scalar;
          // `text` and `tag` point into the event and are valid only until `hold` frees it. The
          // explicit length keeps zero bytes inside the scalar.
          const std::string_view text(reinterpret_cast<const char*>(sc.value), sc.length);
          const std::string_view tag = TagOf(sc.tag);
          // Requires that no tag was written at all. A bare yes is resolved as a boolean, but "!
          // yes" has the non-specific tag, for which `TagOf` returns nothing, and so becomes the
          // string "yes", as quoted text does.
          const bool plain = sc.style == YAML_PLAIN_SCALAR_STYLE && sc.tag == nullptr;
          value::Expected<value::TypedValue> v = plain         ? ResolvePlain(text)
                                                 : tag.empty() ? value::StringVal(text)
                                                               : ResolveTagged(text, tag);
          if (!v) return ReadError{MarkOf(ev.start_mark), v.error().Message()};
          Event& e = Add(doc, EventKind::Scalar, ev, sc.anchor);
          // A quoted or tagged "<<" is an ordinary string and merges nothing.
          e.MergeKey = plain && text == "<<";
          e.Value = std::move(v).value();
          break;
        }
        case YAML_ALIAS_EVENT:
          // Pushed directly and not through `Add`, so an alias does not count in `Nodes`, from
          // which the builder derives its limit on alias expansion.
          doc.Events.push_back(Event{
              EventKind::Alias, false, MarkOf(ev.start_mark), Text(ev.data.alias.anchor), {}});
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // `depth` is the number of collections open now, so the 256th opens and the 257th is
          // refused.
          if (depth == kMaxNesting) {
            return ReadError{MarkOf(ev.start_mark), "document is nested more than 256 levels deep"};
          }
          ++depth;
          const bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
          const std::string_view tag =
              TagOf(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag);
          // A sequence may be tagged only as "seq" and a mapping only as "map"; a swapped tag is
          // refused like an unknown one.
          if (!tag.empty() && (!tag.starts_with(kStandardTagPrefix) ||
                               tag.substr(kStandardTagPrefix.size()) != (seq ? "seq" : "map"))) {
            return ReadError{MarkOf(ev.start_mark),
                             "unsupported tag " + unicode::Quote(ShortTag(tag))};
          }
          Add(doc, seq ? EventKind::SequenceStart : EventKind::MappingStart, ev,
              seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          // Cannot go below zero, since libyaml pairs each end event with an earlier start.
          --depth;
          doc.Events.push_back(Event{
              ev.type == YAML_SEQUENCE_END_EVENT ? EventKind::SequenceEnd : EventKind::MappingEnd,
              false,
              MarkOf(ev.start_mark),
              {},
              {}});
          break;
        // Stream start and document end carry nothing the document needs.
        default: break;
      }
    }
  }

 private:
  // Frees an event's strings when its case is done.
  struct Holder {
    explicit Holder(yaml_event_t& e) : ev(e) {}
    ~Holder() { yaml_event_delete(&ev); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    yaml_event_t& ev;
  };

  // Appends an event that counts as a node. The returned reference holds only until the next event
  // is appended, which may move the vector's storage.
  static Event& Add(Document& doc, EventKind kind, const yaml_event_t& ev,
                    const yaml_char_t* anchor) {
    ++doc.Nodes;
    Event& e = doc.Events.emplace_back();
    e.Kind = kind;
    e.Mark = MarkOf(ev.start_mark);
    if (anchor != nullptr) e.Anchor = reinterpret_cast<const char*>(anchor);
    return e;
  }

  ReadError Failure() const {
    const std::string problem =
        parser_.problem != nullptr ? parser_.problem : "the text cannot be read as YAML";
    // A reader error, such as an invalid UTF-8 byte, comes with a byte offset and not a mark, so
    // the place is counted out from the text.
    if (parser_.error == YAML_READER_ERROR) {
      return ReadError{MarkAtOffset(text_, parser_.problem_offset), problem};
    }
    if (parser_.error == YAML_MEMORY_ERROR) return ReadError{Mark{}, "out of memory"};
    return ReadError{MarkOf(parser_.problem_mark), problem};
  }

  std::string_view text_;
  yaml_parser_t parser_;
  bool ok_ = false;
};

}  // namespace

std::variant<Document, ReadError> ReadEvents(std::string_view text) { return Parser(text).Run(); }

}  // namespace ovpolicy::stdlib::yaml
