// The parsers that the preparation framework runs over policy files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/runtime/framework/file.h"
#include "policy/runtime/framework/node.h"
#include "trace/context.h"
#include "vyr/body.h"
#include "vyr/diagnostic.h"

// Thread-safety: interfaces called by the preparing thread.
namespace ovpolicy::policy::runtime::framework {

/// The files to prepare, each with its parsed form; iterated in order of `File::Path`.
using FileMap = std::map<File, std::shared_ptr<const vyr::File>>;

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
/// `Parse` runs one parser after another on one thread; `ReadAhead` may use several.
template <class T, class D>
class Parser {
 public:
  virtual ~Parser() = default;

  /// Parses `body` of `file`, adding to `data` as needed.
  virtual ParseResult<D> Parse(const trace::Context& ctx, const File& file, T& data,
                               const vyr::BodyPtr& body) = 0;

  /// Before the first `Parse`, may do for all `files` at once, on threads of its own, the
  /// part of parsing that reads nothing but one block of one file; `Parse` then takes it
  /// instead of doing it again, so results and diagnostics are those of `Parse` alone.
  virtual void ReadAhead(const FileMap& files) { (void)files; }

  /// A short name of the parser's type, for traces ("policy.parser.type").
  virtual std::string_view TypeName() const = 0;
};

}  // namespace ovpolicy::policy::runtime::framework
