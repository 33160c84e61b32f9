// The parsers that the preparation framework runs over policy files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/node.h"
#include "trace/context.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

namespace ovpolicy::policy::runtime::framework {

/// What one parser made of one file's body.
template <class D>
struct ParseResult {
  /// The nodes made, in the order made, each under its key. A key may repeat; `Prepare`
  /// reports every repetition.
  std::vector<std::pair<std::string, Node<D>>> Nodes;
  /// The body without what the parser took (the body handed in when it took nothing); the
  /// next parser gets it. Null: nothing remains, so no later parser runs on the file.
  vyr::BodyPtr Remain;
  vyr::Diagnostics Diags;
};

/// Takes the blocks of one kind from a file's body into graph nodes and the shared record `T`.
/// Parsers run one after another on one thread.
template <class T, class D>
class Parser {
 public:
  virtual ~Parser() = default;

  /// Parses `body` of `file`, adding to `data` as needed.
  virtual ParseResult<D> Parse(const trace::Context& ctx, const File& file, T& data,
                               const vyr::BodyPtr& body) = 0;

  /// A short name of the parser's type, for traces ("policy.parser.type").
  virtual std::string_view TypeName() const = 0;
};

}  // namespace ovpolicy::policy::runtime::framework
