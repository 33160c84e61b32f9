// A small text template engine for command help: field access, `if`/`else`, `range` with an
// optional variable, the functions `len` and `gt`, and the trim markers "{{- " and " -}}".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.h"

// Thread-safety: a parsed Template and a TemplateValue are immutable once built, safe to share.
namespace ovpolicy::cli {

/// Data for a template: a text, a whole number, a list or a map of text keys.
class TemplateValue {
 public:
  enum class Kind { Missing, Text, Int, List, Map };
  using List = std::vector<TemplateValue>;
  using Map = std::map<std::string, TemplateValue>;

  /// Makes the value of an absent map key ("<no value>").
  TemplateValue() = default;
  /// Makes a text.
  TemplateValue(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}  // NOLINT
  /// Makes a text.
  TemplateValue(const char* text) : kind_(Kind::Text), text_(text) {}  // NOLINT
  /// Makes a whole number.
  TemplateValue(std::int64_t n) : kind_(Kind::Int), int_(n) {}  // NOLINT
  /// Makes a list.
  TemplateValue(List list) : kind_(Kind::List), list_(std::move(list)) {}  // NOLINT
  /// Makes a map.
  TemplateValue(Map map) : kind_(Kind::Map), map_(std::move(map)) {}  // NOLINT

  /// Returns the kind.
  Kind GetKind() const { return kind_; }
  /// Returns the text (Text only).
  const std::string& Text() const { return text_; }
  /// Returns the number (Int only).
  std::int64_t Integer() const { return int_; }
  /// Returns the elements (List only).
  const List& GetList() const { return list_; }
  /// Returns the entries (Map only).
  const Map& GetMap() const { return map_; }

 private:
  Kind kind_ = Kind::Missing;
  std::string text_;
  std::int64_t int_ = 0;
  List list_;
  Map map_;
};

struct TemplateNode;

/// A parsed template.
class Template {
 public:
  /// Parses `text` under `name` (used in error texts).
  static errors::Result<Template> Parse(std::string_view name, std::string_view text);
  /// Renders the template over `data`; on failure `out` holds what was rendered before it.
  std::optional<errors::Error> Execute(const TemplateValue& data, std::string& out) const;

 private:
  std::string name_;
  std::shared_ptr<const std::vector<TemplateNode>> nodes_;
};

}  // namespace ovpolicy::cli
