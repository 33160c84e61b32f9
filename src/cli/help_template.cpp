/*
 * Parses a small template language into a tree of nodes and renders that tree against a value. In
 * the parser, Next cuts the source into text and actions, Split breaks an action into words,
 * ParseCommand and ParseOperand turn words into expressions, and ParseList nests the bodies of if
 * and range. The executor then walks the nodes in order, evaluating expressions against a Scope
 * that holds the current dot and the range variables. Both halves stop at the first error and
 * report the template name and a line.
 */
#include "cli/help_template.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace ovpolicy::cli {

// An operand or a call: `.A.B`, `$v.A`, `$`, `.`, a number, a quoted text, `(len .X)`.
struct TemplateExpr {
  enum class Kind { Dot, Field, Var, Int, Text, Call } kind = Kind::Dot;
  // A variable keeps its "$" here, and a bare "$" stands for the root value.
  std::string name;                 // variable or function name
  std::vector<std::string> fields;  // field chain after the dot or the variable
  std::int64_t number = 0;
  std::string text;
  std::vector<TemplateExpr> args;  // call arguments
};

// A Text node uses text and the other kinds use expr; body and elseBody belong to If and Range,
// and var stays empty for a range without a variable.
struct TemplateNode {
  enum class Kind { Text, Print, If, Range } kind = Kind::Text;
  std::string text;
  TemplateExpr expr;
  std::string var;  // range variable, with its "$"
  std::vector<TemplateNode> body;
  std::vector<TemplateNode> elseBody;
  int line = 1;
};

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The cast matters because isalnum is undefined for negative char values, which bytes above 127
// can be.
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Action {
  std::string body;  // between the delimiters, trim markers removed
  int line = 1;
};

// Splits the template into texts and actions, applying the trim markers.
class Parser {
 public:
  // The source is kept as a view, so the caller's text has to outlive the parser. One parser
  // serves one Run, since the read position is never reset.
  Parser(std::string_view name, std::string_view src) : name_(name), src_(src) {}

  errors::Result<std::vector<TemplateNode>> Run() {
    std::vector<TemplateNode> nodes;
    std::optional<std::string> end;
    if (auto err = ParseList(nodes, end, 0)) return *err;
    // At the top level no block is open, so an end or else that stopped the list has nothing to
    // close.
    if (end) return Fail(lastLine_, "unexpected {{" + *end + "}}");
    return nodes;
  }

 private:
  errors::Error Fail(int line, const std::string& message) const {
    return errors::Error("template: " + name_ + ":" + std::to_string(line) + ": " + message);
  }

  int LineAt(std::size_t pos) const {
    int line = 1;
    for (std::size_t i = 0; i < pos && i < src_.size(); ++i) line += src_[i] == '\n';
    return line;
  }

  // Reads the next text and the action after it (none at the end of the input).
  std::optional<errors::Error> Next(std::string& text, std::optional<Action>& action) {
    // Splits off one step of the input and remembers in trimNext_ whether the following text loses
    // its leading white space. For "a {{- .X -}} b" the first call gives the text "a" with the
    // action ".X", and the second gives "b" with no action.
    action.reset();
    const std::size_t open = src_.find("{{", pos_);
    text.assign(
        src_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_));
    if (trimNext_) {
      std::size_t k = 0;
      while (k < text.size() && IsSpace(text[k])) ++k;
      text.erase(0, k);
      trimNext_ = false;
    }
    if (open == std::string_view::npos) {
      pos_ = src_.size();
      return std::nullopt;
    }
    std::size_t inner = open + 2;
    // The marker counts only with white space after the dash, so "{{-3}}" remains a negative
    // number.
    if (inner + 1 < src_.size() && src_[inner] == '-' && IsSpace(src_[inner + 1])) {
      while (!text.empty() && IsSpace(text.back())) text.pop_back();
      inner += 2;
    }
    const int line = LineAt(open);
    std::size_t close = inner;
    bool inQuote = false;
    // Quotes are tracked so that "}}" inside a quoted text does not end the action, and a
    // backslash there skips the next byte so that an escaped quote does not end the text.
    for (; close + 1 < src_.size(); ++close) {
      const char c = src_[close];
      if (inQuote) {
        if (c == '\\')
          ++close;
        else if (c == '"')
          inQuote = false;
      } else if (c == '"') {
        inQuote = true;
      } else if (c == '}' && src_[close + 1] == '}') {
        break;
      } else if (c == '\n') {
        return Fail(line, "unclosed action");
      }
    }
    if (close + 1 >= src_.size()) return Fail(line, "unclosed action");
    std::size_t bodyEnd = close;
    // The length test keeps the two markers from sharing one space. In "{{- -}}" at the start of
    // the source, inner is 4 and the close is at 5; trimming would move bodyEnd to 3, before the
    // start of the body.
    if (bodyEnd >= inner + 2 && src_[bodyEnd - 1] == '-' && IsSpace(src_[bodyEnd - 2])) {
      bodyEnd -= 2;
      trimNext_ = true;
    }
    action = Action{std::string(src_.substr(inner, bodyEnd - inner)), line};
    pos_ = close + 2;
    // Kept for errors noticed when there is no current action, such as a block still open at the
    // end of the input.
    lastLine_ = line;
    return std::nullopt;
  }

  // Parses nodes up to `end` or `else` (reported in `end`) or the end of the input.
  std::optional<errors::Error> ParseList(std::vector<TemplateNode>& nodes,
                                         std::optional<std::string>& end, int depth) {
    // Bounds the recursion through block bodies: the top level has depth 0, so 100 nested blocks
    // parse and one more fails.
    if (depth > 100) return Fail(lastLine_, "template nested too deeply");
    for (;;) {
      std::string text;
      std::optional<Action> action;
      if (auto err = Next(text, action)) return err;
      if (!text.empty()) {
        TemplateNode t;
        t.kind = TemplateNode::Kind::Text;
        t.text = std::move(text);
        nodes.push_back(std::move(t));
      }
      // Leaving end unset tells the caller that the input ran out instead of reaching a closing
      // word.
      if (!action) return std::nullopt;
      std::vector<std::string> words;
      if (auto err = Split(action->body, action->line, words)) return err;
      if (words.empty()) return Fail(action->line, "missing value for command");
      const std::string& kw = words[0];
      // These words finish the current list and are handled by the caller that opened the block.
      // They take no arguments, so "{{else if .X}}" fails with "unexpected if in else".
      if (kw == "end" || kw == "else") {
        if (words.size() > 1) return Fail(action->line, "unexpected " + words[1] + " in " + kw);
        end = kw;
        lastLine_ = action->line;
        return std::nullopt;
      }
      TemplateNode node;
      node.line = action->line;
      std::size_t first = 0;
      if (kw == "if" || kw == "range") {
        node.kind = kw == "if" ? TemplateNode::Kind::If : TemplateNode::Kind::Range;
        first = 1;
        // For "range $v := .X" the words are range, $v, := and .X, so the expression starts at
        // index 3. Indexing words[1][0] is valid because Split never produces an empty word.
        if (node.kind == TemplateNode::Kind::Range && words.size() > 2 && words[1][0] == '$' &&
            words[2] == ":=") {
          node.var = words[1];
          first = 3;
        }
        if (first >= words.size()) return Fail(action->line, "missing value for " + kw);
      } else {
        node.kind = TemplateNode::Kind::Print;
      }
      std::size_t at = first;
      auto expr = ParseCommand(words, at, action->line, false);
      if (!expr.ok()) return expr.error();
      // A call stops at a closing paren, so the extra one in "len .X )" is left over and caught
      // here.
      if (at != words.size())
        return Fail(action->line, "unexpected \"" + words[at] + "\" in command");
      node.expr = expr.value();
      if (node.kind != TemplateNode::Kind::Print) {
        // Pushed after the expression was parsed, so a range cannot use its own variable in the
        // value it iterates over. Blocks without a variable push an empty name, which matches no
        // reference and keeps the push and pop paired.
        vars_.push_back(node.var);
        std::optional<std::string> bodyEnd;
        auto err = ParseList(node.body, bodyEnd, depth + 1);
        // The else branch is a second list at the same depth, and it has to finish with end.
        if (!err && bodyEnd == "else") {
          bodyEnd.reset();
          err = ParseList(node.elseBody, bodyEnd, depth + 1);
        }
        vars_.pop_back();
        if (err) return err;
        if (bodyEnd != "end") return Fail(lastLine_, "unexpected EOF");
      }
      nodes.push_back(std::move(node));
    }
  }

  // Splits an action into words: "(", ")", ":=", quoted texts and runs of other bytes.
  std::optional<errors::Error> Split(const std::string& body, int line,
                                     std::vector<std::string>& words) const {
    for (std::size_t i = 0; i < body.size();) {
      const char c = body[i];
      if (IsSpace(c)) {
        ++i;
      } else if (c == '(' || c == ')') {
        words.emplace_back(1, c);
        ++i;
      } else if (c == '"') {
        std::size_t j = i + 1;
        for (; j < body.size() && body[j] != '"'; ++j) {
          // Skipping the escaped byte can carry j past the end, which the check after the loop
          // treats as unterminated.
          if (body[j] == '\\') ++j;
        }
        if (j >= body.size()) return Fail(line, "unterminated quoted string");
        // The quotes stay on the word so that ParseOperand can tell a quoted text from a name or
        // number.
        words.push_back(body.substr(i, j + 1 - i));
        i = j + 1;
      } else {
        std::size_t j = i;
        while (j < body.size() && !IsSpace(body[j]) && body[j] != '(' && body[j] != ')') ++j;
        words.push_back(body.substr(i, j - i));
        i = j;
      }
    }
    return std::nullopt;
  }

  // Reads one operand from words[at], which the callers have checked to exist, and moves at past
  // it.
  errors::Result<TemplateExpr> ParseOperand(const std::vector<std::string>& words, std::size_t& at,
                                            int line) {
    const std::string& w = words[at];
    TemplateExpr e;
    if (w == "(") {
      ++at;
      auto inner = ParseCommand(words, at, line, true);
      if (!inner.ok()) return inner.error();
      if (at >= words.size() || words[at] != ")") return Fail(line, "unclosed left paren");
      ++at;
      // The inner expression is returned as it is, so parentheses leave no node of their own; they
      // just let a call serve as an operand.
      return inner.value();
    }
    ++at;
    if (w[0] == '"') {
      e.kind = TemplateExpr::Kind::Text;
      for (std::size_t i = 1; i + 1 < w.size(); ++i) {
        // The closing quote is the last byte, so the bound keeps an escape from consuming it. The
        // escapes n and t become newline and tab, and another escaped byte stands for itself.
        if (w[i] == '\\' && i + 2 < w.size()) {
          const char n = w[++i];
          e.text += n == 'n' ? '\n' : n == 't' ? '\t' : n;
        } else {
          e.text += w[i];
        }
      }
      return e;
    }
    if (std::isdigit(static_cast<unsigned char>(w[0])) || (w[0] == '-' && w.size() > 1)) {
      e.kind = TemplateExpr::Kind::Int;
      // The whole word has to be a number within 64 bits, so "12a" and overflowing values are both
      // refused.
      const auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), e.number);
      if (ec != std::errc() || p != w.data() + w.size())
        return Fail(line, "bad number syntax: \"" + w + "\"");
      return e;
    }
    std::size_t i = 0;
    if (w[0] == '$') {
      e.kind = TemplateExpr::Kind::Var;
      i = 1;
      while (i < w.size() && IsIdent(w[i])) ++i;
      e.name = w.substr(0, i);
      bool known = e.name == "$";
      // Looking the name up among the enclosing blocks reports an unknown variable at parse time,
      // before anything is rendered.
      for (const std::string& v : vars_) known = known || v == e.name;
      if (!known) return Fail(line, "undefined variable \"" + e.name + "\"");
    } else if (w[0] == '.') {
      e.kind = w == "." ? TemplateExpr::Kind::Dot : TemplateExpr::Kind::Field;
      if (w == ".") return e;
    } else {
      // This also rejects len and gt as bare operands: "gt len .X 0" fails, while "gt (len .X) 0"
      // parses.
      return Fail(line, "function \"" + w + "\" not defined");
    }
    // Reads the field chain from i. For ".A.B" it starts at 0, takes "A" and moves to 2, then
    // takes "B" and ends at 4; "$v.A" starts after the name, at 2. A dot with no name after it is
    // an error.
    while (i < w.size()) {
      if (w[i] != '.') return Fail(line, "unexpected \"" + w.substr(i) + "\" in operand");
      std::size_t j = i + 1;
      while (j < w.size() && IsIdent(w[j])) ++j;
      if (j == i + 1) return Fail(line, "unexpected . after term \"" + w.substr(0, i) + "\"");
      e.fields.push_back(w.substr(i + 1, j - i - 1));
      i = j;
    }
    return e;
  }

  // A call (`len X`, `gt A B`) or a single operand.
  errors::Result<TemplateExpr> ParseCommand(const std::vector<std::string>& words, std::size_t& at,
                                            int line, bool inParens) {
    if (at >= words.size() || words[at] == ")") return Fail(line, "missing value for command");
    const std::string& w = words[at];
    if (w == "len" || w == "gt") {
      TemplateExpr call;
      call.kind = TemplateExpr::Kind::Call;
      call.name = w;
      ++at;
      while (at < words.size() && words[at] != ")") {
        auto arg = ParseOperand(words, at, line);
        if (!arg.ok()) return arg.error();
        call.args.push_back(arg.value());
      }
      // Fixing the argument count here is what lets Eval index its arguments without checking.
      const std::size_t want = w == "len" ? 1 : 2;
      if (call.args.size() != want) {
        return Fail(line, "wrong number of args for " + w + ": want " + std::to_string(want) +
                              " got " + std::to_string(call.args.size()));
      }
      return call;
    }
    auto operand = ParseOperand(words, at, line);
    if (!operand.ok()) return operand.error();
    // Inside parentheses the closing paren may follow an operand; it is left for ParseOperand to
    // consume.
    if (at < words.size() && !(inParens && words[at] == ")")) {
      return Fail(line, "can't give argument to non-function " + w);
    }
    return operand.value();
  }

  std::string name_;
  std::string_view src_;
  std::size_t pos_ = 0;
  bool trimNext_ = false;
  int lastLine_ = 1;
  // Names from the enclosing blocks, innermost last.
  std::vector<std::string> vars_;
};

// Both members borrow their values, so what they point to has to outlive the scope.
struct Scope {
  const TemplateValue* dot;
  std::vector<std::pair<std::string, const TemplateValue*>> vars;
};

// Renders nodes by appending to the caller's string; the root and the output are references and
// have to outlive the executor.
class Executor {
 public:
  Executor(std::string name, const TemplateValue& root, std::string& out)
      : name_(std::move(name)), root_(root), out_(out) {}

  // On an error, the text appended so far stays in the output.
  std::optional<errors::Error> Run(const std::vector<TemplateNode>& nodes, Scope& scope) {
    for (const TemplateNode& n : nodes) {
      switch (n.kind) {
        case TemplateNode::Kind::Text: out_ += n.text; break;
        case TemplateNode::Kind::Print: {
          auto v = Eval(n.expr, scope, n.line);
          if (!v.ok()) return v.error();
          Print(v.value());
          break;
        }
        case TemplateNode::Kind::If: {
          auto v = Eval(n.expr, scope, n.line);
          if (!v.ok()) return v.error();
          // An if leaves the dot as it was; both branches run in the scope of the surrounding
          // nodes.
          if (auto err = Run(Truth(v.value()) ? n.body : n.elseBody, scope)) return err;
          break;
        }
        case TemplateNode::Kind::Range: {
          auto v = Eval(n.expr, scope, n.line);
          if (!v.ok()) return v.error();
          // Held until the loop is over, because elems and the inner scopes point into it.
          const TemplateValue value = v.value();
          std::vector<const TemplateValue*> elems;
          if (value.GetKind() == TemplateValue::Kind::List) {
            for (const TemplateValue& e : value.GetList()) elems.push_back(&e);
          } else if (value.GetKind() == TemplateValue::Kind::Map) {
            // The keys are dropped, so the body sees just the map's values.
            for (const auto& [k, e] : value.GetMap()) elems.push_back(&e);
          } else if (value.GetKind() != TemplateValue::Kind::Missing) {
            return Fail(n.line, "range can't iterate over " + Describe(value));
          }
          // A missing value lands here as well, so an absent field behaves like an empty list and
          // runs the else branch.
          if (elems.empty()) {
            if (auto err = Run(n.elseBody, scope)) return err;
            break;
          }
          for (const TemplateValue* e : elems) {
            // Each pass gets its own copy of the outer variables, so a binding ends with the pass.
            // The dot and the named variable both refer to the element.
            Scope inner{e, scope.vars};
            if (!n.var.empty()) inner.vars.emplace_back(n.var, e);
            if (auto err = Run(n.body, inner)) return err;
          }
          break;
        }
      }
    }
    return std::nullopt;
  }

 private:
  errors::Error Fail(int line, const std::string& message) const {
    return errors::Error("template: " + name_ + ":" + std::to_string(line) + ": " + message);
  }

  static std::string Describe(const TemplateValue& v) {
    switch (v.GetKind()) {
      case TemplateValue::Kind::Missing: return "<no value>";
      case TemplateValue::Kind::Text: return "string";
      case TemplateValue::Kind::Int: return "int";
      case TemplateValue::Kind::List: return "list";
      case TemplateValue::Kind::Map: return "map";
    }
    return "";
  }

  // Decides an if: a missing value, empty text, 0 and an empty list or map are false. The 1 or 0
  // that gt yields fits this directly.
  static bool Truth(const TemplateValue& v) {
    switch (v.GetKind()) {
      case TemplateValue::Kind::Missing: return false;
      case TemplateValue::Kind::Text: return !v.Text().empty();
      case TemplateValue::Kind::Int: return v.Integer() != 0;
      case TemplateValue::Kind::List: return !v.GetList().empty();
      case TemplateValue::Kind::Map: return !v.GetMap().empty();
    }
    return false;
  }

  // Nested values print recursively, as in "[a b]" for a list and "map[k:v]" for a map.
  void Print(const TemplateValue& v) {
    switch (v.GetKind()) {
      case TemplateValue::Kind::Missing: out_ += "<no value>"; break;
      case TemplateValue::Kind::Text: out_ += v.Text(); break;
      case TemplateValue::Kind::Int: out_ += std::to_string(v.Integer()); break;
      case TemplateValue::Kind::List: {
        out_ += '[';
        bool first = true;
        for (const TemplateValue& e : v.GetList()) {
          if (!first) out_ += ' ';
          first = false;
          Print(e);
        }
        out_ += ']';
        break;
      }
      case TemplateValue::Kind::Map: {
        out_ += "map[";
        bool first = true;
        for (const auto& [k, e] : v.GetMap()) {
          if (!first) out_ += ' ';
          first = false;
          out_ += k + ":";
          Print(e);
        }
        out_ += ']';
        break;
      }
    }
  }

  errors::Result<TemplateValue> Fields(TemplateValue v, const std::vector<std::string>& fields,
                                       int line) const {
    for (const std::string& f : fields) {
      if (v.GetKind() != TemplateValue::Kind::Map) {
        return Fail(line, "can't evaluate field " + f + " in type " + Describe(v));
      }
      const auto it = v.GetMap().find(f);
      // Copied out before v is replaced, since the iterator points into the map that v holds. An
      // absent key gives a missing value, and that fails if another field follows: ".A.B" without
      // an A stops at B.
      TemplateValue next = it == v.GetMap().end() ? TemplateValue() : it->second;
      v = std::move(next);
    }
    return v;
  }

  // Operands return straight from the switch, while a call leaves it and has its arguments
  // evaluated first.
  errors::Result<TemplateValue> Eval(const TemplateExpr& e, const Scope& scope, int line) const {
    switch (e.kind) {
      case TemplateExpr::Kind::Dot: return *scope.dot;
      case TemplateExpr::Kind::Field: return Fields(*scope.dot, e.fields, line);
      case TemplateExpr::Kind::Int: return TemplateValue(e.number);
      case TemplateExpr::Kind::Text: return TemplateValue(e.text);
      case TemplateExpr::Kind::Var: {
        const TemplateValue* v = &root_;
        // Searching backwards lets an inner range variable hide an outer one of the same name.
        // Starting from the root is how a bare "$" reaches it.
        for (auto it = scope.vars.rbegin(); it != scope.vars.rend(); ++it) {
          if (it->first == e.name) {
            v = it->second;
            break;
          }
        }
        return Fields(*v, e.fields, line);
      }
      case TemplateExpr::Kind::Call: break;
    }
    std::vector<TemplateValue> args;
    for (const TemplateExpr& a : e.args) {
      auto v = Eval(a, scope, line);
      if (!v.ok()) return v.error();
      args.push_back(v.value());
    }
    // The parser builds calls for just len and gt, so what is not len below is gt.
    if (e.name == "len") {
      const TemplateValue& a = args[0];
      switch (a.GetKind()) {
        case TemplateValue::Kind::Text:
          // Counts bytes, so a character encoded in several bytes counts more than once.
          return TemplateValue(static_cast<std::int64_t>(a.Text().size()));
        case TemplateValue::Kind::List:
          return TemplateValue(static_cast<std::int64_t>(a.GetList().size()));
        case TemplateValue::Kind::Map:
          return TemplateValue(static_cast<std::int64_t>(a.GetMap().size()));
        default: return Fail(line, "error calling len: len of type " + Describe(a));
      }
    }
    const TemplateValue& a = args[0];
    const TemplateValue& b = args[1];
    bool greater;
    // Both sides need the same kind, two integers or two texts, and texts compare byte by byte.
    // With two entries in .X, "gt (len .X) 0" compares 2 with 0 and gives 1.
    if (a.GetKind() == TemplateValue::Kind::Int && b.GetKind() == TemplateValue::Kind::Int) {
      greater = a.Integer() > b.Integer();
    } else if (a.GetKind() == TemplateValue::Kind::Text &&
               b.GetKind() == TemplateValue::Kind::Text) {
      greater = a.Text() > b.Text();
    } else {
      return Fail(line, "error calling gt: incompatible types for comparison");
    }
    // There is no boolean kind, so the outcome is the integer 1 or 0 and prints that way.
    return TemplateValue(static_cast<std::int64_t>(greater));
  }

  std::string name_;
  const TemplateValue& root_;
  std::string& out_;
};

}  // namespace

errors::Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  Parser p(name, text);
  auto nodes = p.Run();
  if (!nodes.ok()) return nodes.error();
  Template t;
  t.name_ = std::string(name);
  // The finished tree is held as const, so rendering cannot change it.
  t.nodes_ = std::make_shared<const std::vector<TemplateNode>>(nodes.value());
  return t;
}

std::optional<errors::Error> Template::Execute(const TemplateValue& data, std::string& out) const {
  Executor ex(name_, data, out);
  // The dot starts at the root, so "." and "$" mean the same until a range moves the dot. Scope
  // and executor are built anew for each call, so nothing carries over between renderings.
  Scope scope{&data, {}};
  return ex.Run(*nodes_, scope);
}

}  // namespace ovpolicy::cli
