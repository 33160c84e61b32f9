// Syntax-neutral configuration files, bodies, attributes, blocks and body schemas.
#pragma once

// Thread-safety: immutable; safe to share.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vyr/diagnostic.h"
#include "vyr/expression.h"
#include "vyr/range.h"

namespace ovpolicy::vyr {

struct BodySchema;
struct ContentResult;         // defined below
struct PartialContentResult;  // defined below
struct AttributesResult;      // defined below

/// A configuration body of either syntax.
///
/// Each syntax words its own diagnostics; the native syntax's are in `vyrsyntax::Body`.
class Body {
 public:
  virtual ~Body() = default;

  /// The attributes and blocks that `schema` names; anything else in the body, and a missing
  /// required attribute, is an error.
  virtual ContentResult Content(const BodySchema& schema) const = 0;
  /// The attributes of a body that may hold attributes only; any block is an error.
  virtual AttributesResult JustAttributes() const = 0;
  /// The range to report a missing required attribute or block against.
  virtual vyr::Range MissingItemRange() const = 0;
  /// Like `Content`, but items the schema does not name stay in the returned rest, which hides
  /// what this schema (and earlier ones of the chain) consumed.
  virtual PartialContentResult PartialContent(const BodySchema& schema) const = 0;
};

/// A shared, immutable body.
using BodyPtr = std::shared_ptr<const Body>;

/// One attribute a schema names.
struct AttributeSchema {
  std::string Name;
  bool Required = false;
};

/// One block type a schema names; the number of `LabelNames` is the number of labels required.
struct BlockHeaderSchema {
  std::string Type;
  std::vector<std::string> LabelNames;
};

/// The attributes and blocks a body may hold.
struct BodySchema {
  std::vector<AttributeSchema> Attributes;
  std::vector<BlockHeaderSchema> Blocks;
};

/// One `name = expression` item.
struct Attribute {
  std::string Name;
  ExpressionPtr Expr;
  vyr::Range Range;
  vyr::Range NameRange;
};

/// Attributes by name.
using Attributes = std::map<std::string, std::shared_ptr<const Attribute>>;

/// One block: a type, labels and a nested body.
struct Block {
  std::string Type;
  std::vector<std::string> Labels;
  BodyPtr Body;
  /// From the start of the type to the end of the last label (or of the type).
  vyr::Range DefRange;
  vyr::Range TypeRange;
  std::vector<vyr::Range> LabelRanges;
};

/// Blocks in source order.
using Blocks = std::vector<std::shared_ptr<const Block>>;

/// The attributes and blocks that a schema selected from a body.
struct BodyContent {
  vyr::Attributes Attributes;
  vyr::Blocks Blocks;
  vyr::Range MissingItemRange;
};

/// What `Body::Content` returns.
struct [[nodiscard]] ContentResult {
  std::shared_ptr<const BodyContent> Content;
  Diagnostics Diags;
};

/// What `Body::PartialContent` returns: the content, the rest of the body and diagnostics.
struct [[nodiscard]] PartialContentResult {
  std::shared_ptr<const BodyContent> Content;
  BodyPtr Remain;
  Diagnostics Diags;
};

/// What `Body::JustAttributes` returns.
struct [[nodiscard]] AttributesResult {
  vyr::Attributes Attributes;
  Diagnostics Diags;
};

/// Navigation data a syntax attaches to a file; the native syntax's offers the header of the
/// top-level block around an offset.
class FileNavigation {
 public:
  virtual ~FileNavigation() = default;

  /// The context text for a byte offset, empty when there is none.
  virtual std::string ContextString(std::int64_t offset) const = 0;
};

/// One parsed configuration file.
struct File {
  BodyPtr Body;
  /// The whole source as read, kept for source snippets.
  std::string Bytes;
  std::shared_ptr<const FileNavigation> Nav;
};

}  // namespace ovpolicy::vyr
