// Configuration bodies: attributes and blocks.

#include "errors/fatal.h"
#include "unicode/quote.h"
#include "vyr/vyrsyntax/tree_parser.h"

namespace ovpolicy::vyr::vyrsyntax {
namespace {

constexpr const char* kUnclosedBlockDetail =
    "There is no closing brace for this block before the end of the file. This may be caused by "
    "incorrect brace nesting elsewhere in this file.";
constexpr const char* kItemRequiredDetail = "An argument or block definition is required here.";
// For the cases where a name was read but what follows it starts neither an argument nor a block,
// hence the hint about the equals sign.
constexpr const char* kItemRequiredEqualsDetail =
    "An argument or block definition is required here. To set an argument, use the equals sign "
    "\"=\" to introduce the argument value.";

// "Attribute redefined" for `again`, which sets the name of `first` once more.
vyr::DiagnosticPtr RedefinedDiag(const Attribute& first, const Attribute& again) {
  // The diagnostic points at the repeat; the first setting appears only in the text.
  return ErrorDiag("Attribute redefined",
                   "The argument " + unicode::Quote(again.Name) + " was already set at " +
                       first.NameRange().String() + ". Each argument may be set only once.",
                   again.NameRange());
}

// Puts the diagnostic of each repeat into `diags` where it would have been appended as the
// repeated attribute was parsed.
void AddLateRepeats(const std::vector<LateRepeat>& repeats, vyr::Diagnostics& diags) {
  // DiagsBefore is an index into the old list, so the merge goes to a new one. The single forward
  // pass needs `repeats` in ascending DiagsBefore order. With diagnostics A, B and repeats at 1
  // and 2, the result is A, first repeat, B, second repeat.
  vyr::Diagnostics merged;
  auto next = repeats.begin();
  // The bound is inclusive so that repeats found after the last diagnostic, where DiagsBefore
  // equals the size, are still added.
  for (std::size_t i = 0; i <= diags.size(); ++i) {
    for (; next != repeats.end() && next->DiagsBefore == i; ++next) {
      merged.Append(RedefinedDiag(*next->First, *next->Again));
    }
    if (i < diags.size()) merged.Append(diags[i]);
  }
  diags = std::move(merged);
}

}  // namespace

// Reads items until `end` has been consumed. Nested blocks come back here through ParseBodyItem
// and FinishParsingBodyBlock, so bodyAttrs_ and bodyBlocks_ work as stacks: a body touches only
// the entries past its own starting point and removes its blocks before it returns. `startSpan`
// opens the body's range and is also where an unclosed block is reported.
std::shared_ptr<Body> TreeParser::ParseBody(TokenType end, vyr::Diagnostics& diags,
                                            NodeRange startSpan) {
  auto body = New<Body>();
  NodeRange endSpan;
  // The body's attributes gather at the end of bodyAttrs_, and its blocks past the first few
  // at the end of bodyBlocks_ (a nested body's after them, gone again when it is done); they go
  // into the body's lists once it is complete.
  AttributeNames names(bodyAttrs_);
  constexpr std::size_t kFirstBlocks = 4;
  NodeLink<const Block> firstBlocks[kFirstBlocks];
  std::size_t blocks = 0;
  const std::size_t blocksFrom = bodyBlocks_.size();
  while (true) {
    const TokenType next = p_.PeekType();
    // Tested before anything else, so that with `end` = TokenEOF the end of the file closes the
    // body normally and is not reported as an unclosed block.
    if (next == end) {
      endSpan = Span(p_.Read());
      break;
    }
    if (next == TokenNewline) {
      p_.Skip();
      continue;
    }
    if (next == TokenIdent) {
      // Both members are null when the item could not be parsed. Its error is already in `diags`
      // and the rest of the item is skipped, so the loop simply goes on with the next one.
      BodyItem item = ParseBodyItem(diags);
      if (const std::shared_ptr<Attribute>& attr = item.Attr) {
        // The current size of `diags` is kept with the name, so that a repeat discovered only in
        // MoveInto can still be reported at this position. A non-null result is a repeat that is
        // already known here.
        if (const Attribute* existing = names.Add(attr.get(), diags.size())) {
          diags.Append(RedefinedDiag(*existing, *attr));
        }
      } else if (item.Blk) {
        if (blocks < kFirstBlocks) {
          firstBlocks[blocks] = NodeLink<const Block>(item.Blk.get());
        } else {
          bodyBlocks_.emplace_back(item.Blk.get());
        }
        ++blocks;
      }
      continue;
    }
    Token bad = p_.Read();
    // Once recovery is on, a stray token is probably a result of the earlier error, so it is
    // skipped without a further diagnostic.
    if (!p_.Recovery) {
      if (bad.Type == TokenOQuote) {
        diags.Append(ErrorDiag("Invalid argument name", "Argument names must not be quoted.",
                               p_.RangeOf(bad)));
      } else if (bad.Type == TokenEOF) {
        diags.Append(ErrorDiag("Unclosed configuration block", kUnclosedBlockDetail,
                               arena_->Positions().Unpack(startSpan)));
      } else {
        diags.Append(ErrorDiag("Argument or block definition required", kItemRequiredDetail,
                               p_.RangeOf(bad)));
      }
    }
    // Taken before Recover moves the cursor, so the body's range ends at the offending token and
    // not at the end of the skipped text.
    endSpan = PrevSpan();
    p_.Recover(end);
    break;
  }
  // Blocks keep their source order across the two stores: the sixth block, i = 5, comes from
  // bodyBlocks_[blocksFrom + 1].
  body->Blocks.Items = NodeList<NodeLink<const Block>>(*arena_, blocks, [&](std::size_t i) {
    return i < kFirstBlocks ? firstBlocks[i] : bodyBlocks_[blocksFrom + i - kFirstBlocks];
  });
  // Must follow the copy above. It restores the length the enclosing body relies on for its own
  // indexes.
  bodyBlocks_.resize(blocksFrom);
  const std::vector<LateRepeat> repeats = names.MoveInto(*arena_, body->Attributes.Items);
  if (!repeats.empty()) AddLateRepeats(repeats, diags);
  body->SrcSpan = Between(startSpan, endSpan);
  body->EndSpan = arena_->MutablePositions().EndPoint(endSpan);
  return body;
}

// The caller has peeked an identifier. The token after it, which stays unread, decides: `=` makes
// an argument; another identifier, `{` or a quote makes a block. Anything else, as in `foo 5`, is
// reported at the name whatever the recovery flag says, and the rest of the item is skipped.
TreeParser::BodyItem TreeParser::ParseBodyItem(vyr::Diagnostics& diags) {
  Token ident = p_.Read();
  const TokenType next = p_.PeekType();
  if (next == TokenEqual) return {FinishParsingBodyAttribute(ident, false, diags), nullptr};
  if (next == TokenIdent || next == TokenOBrace || next == TokenOQuote) {
    return {nullptr, FinishParsingBodyBlock(ident, diags)};
  }
  p_.RecoverAfterBodyItem();
  diags.Append(ErrorDiag("Argument or block definition required", kItemRequiredEqualsDetail,
                         p_.RangeOf(ident)));
  return {};
}

// Always returns an attribute, even when its value has errors, so the body still records the name
// and can detect repeats. With `singleLine` the token after a clean value is left unread, because
// FinishParsingBodyBlock checks it for the closing brace.
std::shared_ptr<Attribute> TreeParser::FinishParsingBodyAttribute(const Token& ident,
                                                                  bool singleLine,
                                                                  vyr::Diagnostics& diags) {
  Token eq = p_.Read();
  if (eq.Type != TokenEqual) {
    errors::Fatal("finishParsingBodyAttribute called with next not equals");
  }
  ExprResult value = ParseExpression();
  diags.Extend(value.Diags);
  // Read before the newline is consumed, so the attribute's range ends with its value.
  const NodeRange endSpan = PrevSpan();
  // Both conditions matter. The flag may still be set from an earlier item, and a value without
  // errors of its own must then go through the normal end-of-line check instead of having the next
  // line skipped.
  if (p_.Recovery && value.Diags.HasErrors()) {
    p_.RecoverAfterBodyItem();
  } else {
    if (!singleLine) {
      const TokenType endType = p_.PeekType();
      // The end of the file counts as a line end, so a last line without a newline is accepted.
      if (endType == TokenNewline || endType == TokenEOF) {
        p_.Skip();
      } else {
        Token end = p_.Peek();
        if (!p_.Recovery) {
          vyr::Range context = RangeBetween(p_.RangeOf(ident), p_.RangeOf(end));
          if (end.Type == TokenComma) {
            diags.Append(
                ErrorDiag("Unexpected comma after argument",
                          "Argument definitions must be separated by newlines, not commas. "
                          "An argument definition must end with a newline.",
                          p_.RangeOf(end), context));
          } else {
            diags.Append(ErrorDiag("Missing newline after argument",
                                   "An argument definition must end with a newline.",
                                   p_.RangeOf(end), context));
          }
        }
        // Runs even when the diagnostic is suppressed; otherwise the leftover tokens on the line
        // would be read as new items.
        p_.RecoverAfterBodyItem();
      }
    }
  }
  auto attr = New<Attribute>(p_.BytesOf(ident));
  attr->Expr = value.Expr;
  attr->NameSpan = Span(ident);
  attr->SrcSpan = Between(attr->NameSpan, endSpan);
  attr->SetEqualsSpan(Span(eq));
  return attr;
}

// Reads the labels up to `{`, then the body, then the line end. Each path returns a block with a
// body: a broken header gives a placeholder, and a body that could not be parsed is replaced by an
// empty one. ParseBodyItem can therefore pass the result on without a null check.
std::shared_ptr<Block> TreeParser::FinishParsingBodyBlock(const Token& ident,
                                                          vyr::Diagnostics& diags) {
  // The labels and their ranges wait until the header is read: the usual one or two in place,
  // any more at the end of labelNames_ and labelSpans_. The block is built once its header is
  // complete.
  vyr::StepName firstNames[2];
  NodeRange firstSpans[2];
  std::size_t labels = 0;
  // Starting points of this block's overflow labels: the third label lands at namesFrom and
  // spansFrom, and makeBlock reads it back with i - 2.
  const std::size_t namesFrom = labelNames_.size();
  const std::size_t spansFrom = labelSpans_.size();
  auto addLabel = [&](std::string_view name, NodeRange span) {
    if (labels < 2) {
      firstNames[labels] = name;
      firstSpans[labels] = span;
    } else {
      labelNames_.emplace_back(name);
      labelSpans_.push_back(span);
    }
    ++labels;
  };
  // Moves the label names out and cuts the overflow lists back, so it may run only once per call.
  // That happens before the body is parsed, which leaves the lists free for nested blocks.
  auto makeBlock = [&]() {
    auto block = New<Block>(
        p_.BytesOf(ident), LabelList(*arena_, labels, [&](std::size_t i) -> vyr::StepName&& {
          return std::move(i < 2 ? firstNames[i] : labelNames_[namesFrom + i - 2]);
        }));
    block->TypeSpan = Span(ident);
    if (labels > 0) {
      block->LabelSpans = NodeList<NodeRange>(*arena_, labels, [&](std::size_t i) {
        return i < 2 ? firstSpans[i] : labelSpans_[spansFrom + i - 2];
      });
    }
    labelNames_.resize(namesFrom);
    labelSpans_.resize(spansFrom);
    return block;
  };
  // Keeps the type and the labels read so far, and places the empty body and both braces at the
  // block's type name, since no real brace was read. It turns recovery on, so the header checks
  // below test the flag before calling it.
  auto placeholder = [&]() {
    std::shared_ptr<Block> block = makeBlock();
    p_.RecoverAfterBodyItem();
    auto empty = New<Body>();
    empty->SrcSpan = Pack(p_.RangeOf(ident));
    empty->EndSpan = Pack(p_.RangeOf(ident));
    block->Body = empty;
    block->OpenBraceSpan = Pack(p_.RangeOf(ident));
    block->CloseBraceSpan = Pack(p_.RangeOf(ident));
    return block;
  };

  while (true) {
    // Only peeks, because ParseQuotedStringLiteral has to read the opening quote itself and the
    // `{` is read after the loop.
    Token next = p_.Peek();
    if (next.Type == TokenOBrace) break;
    if (next.Type == TokenOQuote) {
      QuotedStringLiteral label = p_.ParseQuotedStringLiteral();
      addLabel(label.Text, SourceSpan(label.Range));
      diags.Extend(label.Diags);
      continue;
    }
    if (next.Type == TokenIdent) {
      p_.Skip();
      addLabel(p_.BytesOf(next), Span(next));
      continue;
    }
    vyr::Range context = RangeBetween(p_.RangeOf(ident), p_.RangeOf(next));
    // A newline or an equals sign is reported even during recovery. For example, `foo bar = 1`
    // takes `bar` as a label and then stops at the `=`.
    if (next.Type == TokenNewline) {
      diags.Append(ErrorDiag("Invalid block definition",
                             "A block definition must have block content delimited by \"{\" and "
                             "\"}\", starting on the same line as the block header.",
                             p_.RangeOf(next), context));
    } else if (next.Type == TokenEqual) {
      diags.Append(ErrorDiag("Invalid block definition",
                             "The equals sign \"=\" indicates an argument definition, and must not "
                             "be used when defining a block.",
                             p_.RangeOf(next), context));
    } else if (!p_.Recovery) {
      diags.Append(ErrorDiag("Invalid block definition",
                             "Either a quoted string block label or an opening brace (\"{\") is "
                             "expected here.",
                             p_.RangeOf(next), context));
    }
    return placeholder();
  }

  std::shared_ptr<Block> block = makeBlock();
  Token open = p_.Read();
  block->OpenBraceSpan = Span(open);
  std::shared_ptr<Body> body;
  // A list of its own makes the positions counted by a nested ParseBody start with this block, so
  // late repeats are merged among this block's diagnostics only.
  vyr::Diagnostics bodyDiags;
  // When nesting is refused, the whole block is skipped up to its matching brace and `body` stays
  // null. LeaveNesting is called only after a successful EnterNesting.
  if (!EnterNesting(open, bodyDiags)) {
    p_.Recover(TokenCBrace);
  } else {
    Token next = p_.Peek();
    // The token after `{` picks the form. `{}` and an unfinished `{` at the end of the file go to
    // ParseBody as well, which consumes the brace or reports the unclosed block; `{ a = 1 }` takes
    // the single-line path.
    if (next.Type == TokenNewline || next.Type == TokenCBrace || next.Type == TokenEOF) {
      body = ParseBody(TokenCBrace, bodyDiags, block->OpenBraceSpan);
    } else {
      body = ParseSingleAttrBody(bodyDiags);
      Token after = p_.Peek();
      if (after.Type == TokenNewline) {
        bodyDiags.Append(
            ErrorDiag("Invalid single-argument block definition",
                      "An argument definition on the same line as its containing block "
                      "creates a single-line block definition, which must also be "
                      "closed on the same line. Place the block's closing brace "
                      "immediately after the argument definition.",
                      p_.RangeOf(after)));
        // Skips to the closing brace so that the block's remaining lines are not taken for items
        // of the enclosing body.
        p_.Recover(TokenCBrace);
      } else if (after.Type == TokenComma) {
        bodyDiags.Append(ErrorDiag("Invalid single-argument block definition",
                                   "Single-line block syntax can include only one argument "
                                   "definition. To define multiple arguments, use the multi-line "
                                   "block syntax with one argument definition per line.",
                                   p_.RangeOf(after)));
        p_.Recover(TokenCBrace);
      } else if (after.Type == TokenCBrace) {
        p_.Skip();
      } else {
        if (!p_.Recovery) {
          if (after.Type == TokenEOF) {
            bodyDiags.Append(ErrorDiag("Unclosed configuration block", kUnclosedBlockDetail,
                                       p_.RangeOf(open),
                                       RangeBetween(p_.RangeOf(ident), p_.RangeOf(open))));
          } else {
            bodyDiags.Append(ErrorDiag("Invalid single-argument block definition",
                                       "A single-line block definition must end with a closing "
                                       "brace immediately after its single argument definition.",
                                       p_.RangeOf(after)));
          }
        }
        p_.Recover(TokenCBrace);
      }
    }
    LeaveNesting();
  }
  diags.Extend(bodyDiags);
  // Must be read before the newline is skipped: at this point the last token consumed is the
  // closing brace, or the end of the file if recovery ran that far.
  const NodeRange closeSpan = PrevSpan();

  const TokenType endType = p_.PeekType();
  if (endType == TokenNewline || endType == TokenEOF) {
    p_.Skip();
  } else {
    Token end = p_.Peek();
    // In `a {} b = 1` the error points at `b`, and the rest of that line is dropped rather than
    // parsed as an argument.
    if (!p_.Recovery) {
      diags.Append(ErrorDiag("Missing newline after block definition",
                             "A block definition must end with a newline.", p_.RangeOf(end),
                             RangeBetween(p_.RangeOf(ident), p_.RangeOf(end))));
    }
    p_.RecoverAfterBodyItem();
  }
  if (!body) {
    // The single-line parse failed (or the block was nested too deep): an empty body in place.
    body = New<Body>();
    // Covers the text from the opening brace to where the block ended, although nothing in it was
    // kept.
    body->SrcSpan = Between(Span(open), closeSpan);
    body->EndSpan = closeSpan;
  }
  block->Body = body;
  block->CloseBraceSpan = closeSpan;
  return block;
}

// Parses the inside of a one-line block after its `{` and leaves the closing brace to the caller.
// A null result means that the error is already in `diags` and that the caller must supply an
// empty body.
std::shared_ptr<Body> TreeParser::ParseSingleAttrBody(vyr::Diagnostics& diags) {
  Token ident = p_.Read();
  if (ident.Type != TokenIdent) {
    p_.RecoverAfterBodyItem();
    diags.Append(
        ErrorDiag("Argument or block definition required", kItemRequiredDetail, p_.RangeOf(ident)));
    return nullptr;
  }
  Token next = p_.Peek();
  if (next.Type == TokenEqual) {
    auto attr = FinishParsingBodyAttribute(ident, true, diags);
    auto body = New<Body>();
    // A single entry is sorted by itself and cannot be a repeat, so AttributeNames is not needed
    // here.
    body->Attributes.Items.AssignSorted(*arena_, 1, [&](std::size_t) { return attr.get(); });
    // This range covers the argument alone, whereas ParseBody's range for a block starts at the
    // opening brace.
    body->SrcSpan = attr->SrcSpan;
    body->EndSpan = arena_->MutablePositions().EndPoint(attr->SrcSpan);
    return body;
  }
  // These tokens would start a nested block, as in `a { b { } }`, which the one-line form does not
  // allow.
  if (next.Type == TokenIdent || next.Type == TokenOBrace || next.Type == TokenOQuote) {
    p_.RecoverAfterBodyItem();
    diags.Append(ErrorDiag("Argument definition required",
                           "A single-line block definition can contain only a single argument. If "
                           "you meant to define argument " +
                               unicode::Quote(p_.BytesOf(ident)) +
                               ", use an equals sign to assign it a value. To define a nested "
                               "block, place it on a line of its own within its parent block.",
                           RangeBetween(p_.RangeOf(ident), p_.RangeOf(next))));
    return nullptr;
  }
  p_.RecoverAfterBodyItem();
  diags.Append(ErrorDiag("Argument or block definition required", kItemRequiredEqualsDetail,
                         p_.RangeOf(ident)));
  return nullptr;
}

}  // namespace ovpolicy::vyr::vyrsyntax
