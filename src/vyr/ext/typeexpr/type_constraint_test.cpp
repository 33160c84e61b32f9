/*
 * Checks the type, the defaults tree and the exact diagnostics that come from reading type
 * expressions. Most tests pass source text through Read, which parses it and hands the expression
 * to TypeConstraintWithDefaults; two tables compare types by their debug text and diagnostics as
 * formatted lines. Further tests look into the defaults nodes and into the fate of an attribute
 * whose default is rejected. The last two drive the nesting limit, once with nodes built directly
 * and once on stacks of chosen sizes.
 */
#include "vyr/ext/typeexpr/type_constraint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/stack_testing.h"
#include "value/value.h"
#include "vyr/vyrsyntax/expression_nodes.h"
#include "vyr/vyrsyntax/parse.h"

namespace ovpolicy::vyr::ext::typeexpr {
namespace {

using value::testing::RunOnStack;

using value::ValueType;

// Expects `src` to parse without errors, so the diagnostics a test sees come from reading the type
// and not from the parser.
TypeConstraintResult Read(const std::string& src) {
  vyrsyntax::ExpressionResult parsed = vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
  EXPECT_FALSE(parsed.Diags.HasErrors()) << src << ": " << parsed.Diags.Error();
  return TypeConstraintWithDefaults(*parsed.Expr);
}

// One line per diagnostic: "summary | detail | subject | context".
std::vector<std::string> DiagLines(const vyr::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // Subject and context may be absent; the word "none" keeps four fields in each line, so a
    // missing range also shows up in a comparison.
    out.push_back(d->Summary + " | " + d->Detail + " | " +
                  (d->Subject ? d->Subject->String() : "none") + " | " +
                  (d->Context ? d->Context->String() : "none"));
  }
  return out;
}

// One row of the tables: the source, the expected type and the expected lines in the order they
// are reported.
struct Case {
  std::string src;
  std::string type;  // DebugString of the type
  std::vector<std::string> diags;
};

// Holds the summary and the first separator, so a row appends only the detail and the ranges.
const std::string kInvalid = "Invalid type specification | ";

// Each row is a well-formed type with no default in it. The last one has an optional attribute and
// still expects null defaults: being optional is recorded in the type, and only a default value
// makes a node.
TEST(TypeConstraintTest, Types) {
  const std::vector<Case> cases = {
      {"string", "string", {}},
      {"number", "number", {}},
      {"bool", "bool", {}},
      {"any", "any", {}},
      {"list(string)", "list(string)", {}},
      {"set(number)", "set(number)", {}},
      {"map(any)", "map(any)", {}},
      {"tuple([string, bool])", "tuple([string, bool])", {}},
      {"tuple([])", "tuple([])", {}},
      {"object({a = string, b = list(number)})", "object({a=string, b=list(number)})", {}},
      {"object({})", "object({})", {}},
      {"map(object({a = optional(string)}))", "map(object({a=optional(string)}))", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    TypeConstraintResult r = Read(c.src);
    EXPECT_EQ(r.Type.DebugString(), c.type);
    // The expected list is empty in these rows, so a failure prints the unexpected lines instead
    // of a bare count.
    EXPECT_EQ(DiagLines(r.Diags), c.diags);
    EXPECT_EQ(r.Defaults, nullptr);
  }
}

// Each row gives the type that survives next to the errors. A failure at the top leaves any, while
// one further in leaves the constructor around it, as in list(any). Ranges are line, first column
// and the column after the last: for the bare word list that is 1,1-5.
TEST(TypeConstraintTest, Errors) {
  const std::string kListDetail =
      "The list type constructor requires one argument specifying the element type.";
  const std::string kTupleDetail =
      "The tuple type constructor requires one argument specifying the element types as a "
      "list.";
  const std::string kObjectDetail =
      "The object type constructor requires one argument specifying the attribute types and "
      "values as a map.";
  // Rows with a missing argument differ by form: the bare word list is marked whole and has no
  // context, while list() marks its parentheses, 5-7, twice. With too many arguments the subject
  // runs from the second to the last: in tuple(string, number, bool) that is 15-27, inside the
  // parentheses at 6-28.
  const std::vector<Case> cases = {
      {"list", "any", {kInvalid + kListDetail + " | t.vyr:1,1-5 | none"}},
      {"map",
       "any",
       {kInvalid + "The map type constructor requires one argument specifying the element type. | "
                   "t.vyr:1,1-4 | none"}},
      {"set",
       "any",
       {kInvalid + "The set type constructor requires one argument specifying the element type. | "
                   "t.vyr:1,1-4 | none"}},
      {"tuple", "any", {kInvalid + kTupleDetail + " | t.vyr:1,1-6 | none"}},
      {"object", "any", {kInvalid + kObjectDetail + " | t.vyr:1,1-7 | none"}},
      {"list()", "any", {kInvalid + kListDetail + " | t.vyr:1,5-7 | t.vyr:1,5-7"}},
      {"list(string, number)", "any", {kInvalid + kListDetail + " | t.vyr:1,14-20 | t.vyr:1,5-21"}},
      {"tuple(string, number, bool)",
       "any",
       {kInvalid + kTupleDetail + " | t.vyr:1,15-27 | t.vyr:1,6-28"}},
      {"object()", "any", {kInvalid + kObjectDetail + " | t.vyr:1,7-9 | t.vyr:1,7-9"}},
      {"str",
       "any",
       {kInvalid + "The keyword \"str\" is not a valid type specification. | t.vyr:1,1-4 | none"}},
      {"optional",
       "any",
       {kInvalid +
        "The keyword \"optional\" is not a valid type specification. | t.vyr:1,1-9 | none"}},
      {"null",
       "any",
       {kInvalid + "The keyword \"null\" is not a valid type specification. | t.vyr:1,1-5 | none"}},
      {"\"string\"",
       "any",
       {kInvalid +
        "A type specification is either a primitive type keyword (bool, number, string) or a "
        "complex type constructor call, like list(string). | t.vyr:1,1-9 | none"}},
      {"a.b",
       "any",
       {kInvalid +
        "A type specification is either a primitive type keyword (bool, number, string) or a "
        "complex type constructor call, like list(string). | t.vyr:1,1-4 | none"}},
      {"string(1)",
       "any",
       {kInvalid +
        "Primitive type keyword \"string\" does not expect arguments. | t.vyr:1,7-10 | none"}},
      {"bool()",
       "any",
       {kInvalid +
        "Primitive type keyword \"bool\" does not expect arguments. | t.vyr:1,5-7 | none"}},
      {"any(x)",
       "any",
       {kInvalid +
        "Type constraint keyword \"any\" does not expect arguments. | t.vyr:1,4-7 | none"}},
      {"tuple(string)",
       "any",
       {kInvalid + "Tuple type constructor requires a list of element types. | t.vyr:1,7-13 | "
                   "t.vyr:1,1-14"}},
      {"object([a])",
       "any",
       {kInvalid +
        "Object type constructor requires a map whose keys are attribute names and whose values "
        "are the corresponding attribute types. | t.vyr:1,8-11 | t.vyr:1,1-12"}},
      {"optional(string)",
       "any",
       {kInvalid + "Keyword \"optional\" is valid only as a modifier for object type attributes. | "
                   "t.vyr:1,1-9 | none"}},
      {"list(optional(string))",
       "list(any)",
       {kInvalid + "Keyword \"optional\" is valid only as a modifier for object type attributes. | "
                   "t.vyr:1,6-14 | none"}},
      {"foo(string)",
       "any",
       {kInvalid + "Keyword \"foo\" is not a valid type constructor. | t.vyr:1,1-12 | none"}},
      {"core::list(string)",
       "any",
       {kInvalid +
        "Keyword \"core::list\" is not a valid type constructor. | t.vyr:1,1-19 | none"}},
      // A part that failed contributes the dynamic type; the rest is read.
      {"tuple([strin, bool, lst(number)])",
       "tuple([any, bool, any])",
       {kInvalid + "The keyword \"strin\" is not a valid type specification. | t.vyr:1,8-13 | none",
        kInvalid + "Keyword \"lst\" is not a valid type constructor. | t.vyr:1,21-32 | none"}},
      {"object({\"a\" = string, b = number})",
       "object({b=number})",
       {kInvalid + "Object constructor map keys must be attribute names. | t.vyr:1,9-12 | "
                   "t.vyr:1,1-35"}},
      {"object({(a) = string})",
       "object({})",
       {kInvalid + "Object constructor map keys must be attribute names. | t.vyr:1,9-12 | "
                   "t.vyr:1,1-23"}},
      {"object({a = string, a = number})",
       "object({a=string})",
       {kInvalid + "Object constructor map keys must be unique. | t.vyr:1,21-22 | t.vyr:1,1-33"}},
      {"object({a = optional(), b = bool})",
       "object({b=bool})",
       {kInvalid + "Optional attribute modifier requires the attribute type as its argument. | "
                   "t.vyr:1,21-23 | t.vyr:1,13-23"}},
      {"object({a = optional(number, 1, 2)})",
       "object({a=number})",
       {kInvalid +
        "Optional attribute modifier expects at most two arguments: the attribute type, and a "
        "default value. | t.vyr:1,21-35 | t.vyr:1,13-35"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    TypeConstraintResult r = Read(c.src);
    EXPECT_EQ(r.Type.DebugString(), c.type);
    EXPECT_EQ(DiagLines(r.Diags), c.diags);
    // Holds for the row optional(number, 1, 2) as well: with a surplus argument neither value
    // becomes a default.
    EXPECT_EQ(r.Defaults, nullptr);
    for (const auto& d : r.Diags) EXPECT_EQ(d->Severity, vyr::DiagError);
  }
}

// The plain case: the default appears in the node of the object itself, and with no nested type
// that has defaults there are no children.
TEST(TypeConstraintTest, OptionalWithDefault) {
  TypeConstraintResult r = Read("object({a = string, b = optional(number, 3)})");
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  ASSERT_TRUE(r.Type.IsObject());
  EXPECT_FALSE(r.Type.IsOptionalAttribute("a"));
  EXPECT_TRUE(r.Type.IsOptionalAttribute("b"));
  ASSERT_NE(r.Defaults, nullptr);
  // The node carries the finished type, including the mark that b is optional.
  EXPECT_EQ(r.Defaults->Type, r.Type);
  ASSERT_EQ(r.Defaults->DefaultValues.size(), 1u);
  EXPECT_TRUE(r.Defaults->DefaultValues.at("b").RawEquals(value::NumberIntVal(3)));
  EXPECT_TRUE(r.Defaults->Children.empty());
}

// Defaults are stored after conversion to the attribute type. The number 5 becomes the text "5",
// and the empty brackets become an empty list of strings, so code that reads the tree need not
// convert them again.
TEST(TypeConstraintTest, DefaultIsConvertedToTheAttributeType) {
  TypeConstraintResult r =
      Read("object({a = optional(string, 5), b = optional(list(string), [])})");
  EXPECT_TRUE(r.Diags.empty()) << r.Diags.Error();
  ASSERT_NE(r.Defaults, nullptr);
  EXPECT_TRUE(r.Defaults->DefaultValues.at("a").RawEquals(value::StringVal("5")));
  EXPECT_TRUE(
      r.Defaults->DefaultValues.at("b").RawEquals(value::ListValEmpty(ValueType::String())));
}

// The attribute counts as optional once its default has been evaluated, and a failed conversion
// does not undo that. The error points at the default alone, the quoted x in columns 30 to 33.
TEST(TypeConstraintTest, BadDefaultKeepsTheAttributeOptional) {
  TypeConstraintResult r = Read("object({a = optional(number, \"x\")})");
  EXPECT_EQ(DiagLines(r.Diags),
            std::vector<std::string>{
                "Invalid default value for optional attribute | This default value is not "
                "compatible with the attribute's type constraint: a number is required. | "
                "t.vyr:1,30-33 | none"});
  EXPECT_TRUE(r.Type.IsOptionalAttribute("a"));
  // The rejected default was the only one, so no node is built.
  EXPECT_EQ(r.Defaults, nullptr);
}

// Defaults are evaluated without a context, so a variable is an error from the evaluation itself,
// with its own summary. Unlike a failed conversion, this leaves the attribute required, though it
// still belongs to the object.
TEST(TypeConstraintTest, DefaultWithVariableMakesTheAttributeRequired) {
  TypeConstraintResult r = Read("object({a = optional(string, var.x)})");
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Summary, "Variables not allowed");
  EXPECT_TRUE(r.Type.HasAttribute("a"));
  EXPECT_FALSE(r.Type.IsOptionalAttribute("a"));
  EXPECT_EQ(r.Defaults, nullptr);
}

// Follows the keys that link a node to its nested nodes: empty for an element type, a decimal
// position for a tuple and the name for an attribute.
TEST(TypeConstraintTest, NestedDefaults) {
  const std::string obj = "object({a = string, b = optional(number, 3)})";
  TypeConstraintResult list = Read("list(" + obj + ")");
  EXPECT_TRUE(list.Diags.empty());
  ASSERT_NE(list.Defaults, nullptr);
  EXPECT_TRUE(list.Defaults->Type.IsList());
  // The list node holds no value of its own; it exists only to lead to the node of its element
  // type.
  EXPECT_TRUE(list.Defaults->DefaultValues.empty());
  ASSERT_EQ(list.Defaults->Children.size(), 1u);
  // A reference into the map of the list node, valid as long as `list` lives.
  const DefaultsPtr& elem = list.Defaults->Children.at("");
  EXPECT_TRUE(elem->Type.IsObject());
  EXPECT_TRUE(elem->DefaultValues.at("b").RawEquals(value::NumberIntVal(3)));

  TypeConstraintResult tuple = Read("tuple([string, " + obj + "])");
  EXPECT_TRUE(tuple.Diags.empty());
  ASSERT_NE(tuple.Defaults, nullptr);
  EXPECT_TRUE(tuple.Defaults->Type.IsTuple());
  // Position 0 is a plain string and gets no entry, so the only key is "1".
  ASSERT_EQ(tuple.Defaults->Children.size(), 1u);
  EXPECT_EQ(tuple.Defaults->Children.count("1"), 1u);

  // x has a default and a type with defaults of its own, so it appears in both maps. y has no
  // default and appears only as a child, where the map node leads on to the object through the
  // empty key.
  TypeConstraintResult outer =
      Read("object({x = optional(" + obj + ", {a = \"s\"}), y = map(" + obj + ")})");
  EXPECT_TRUE(outer.Diags.empty()) << outer.Diags.Error();
  ASSERT_NE(outer.Defaults, nullptr);
  EXPECT_EQ(outer.Defaults->DefaultValues.count("x"), 1u);
  EXPECT_EQ(outer.Defaults->Children.count("x"), 1u);
  EXPECT_EQ(outer.Defaults->Children.at("y")->Children.count(""), 1u);
}

// The 1100 levels exceed the limit on type depth. Each list has one argument, so the reading runs
// down a single path and the one error comes back up unchanged, which is why exactly one
// diagnostic is expected.
TEST(TypeConstraintTest, DeepNestingIsAnError) {
  // Built by hand: the native parser stops well before this depth.
  auto arena = vyrsyntax::NodeArena::Create();
  // The innermost type is the keyword string, written as a traversal that has only a root. The
  // nodes come from `arena`, which stays in scope until the reading is done.
  const vyrsyntax::Expression* e = arena->Make<vyrsyntax::ScopeTraversalExpr>(
      vyr::Traversal({vyr::TraverseRoot{"string", {}}}), vyr::Range{});
  for (int i = 0; i < 1100; ++i) {
    auto* call = arena->Make<vyrsyntax::FunctionCallExpr>("list");
    call->Args = vyrsyntax::ExprList(*arena, {vyrsyntax::ExprLink(e)});
    // Each pass wraps the expression so far, so `e` ends as the outermost call.
    e = call;
  }
  TypeConstraintResult r = TypeConstraintWithDefaults(*e);
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_EQ(r.Diags[0]->Detail, "The type specification is nested too deeply.");
}

// A type the parser accepts whole is read whole on an ordinary stack; a thread with a small
// stack stops with the same error instead of overflowing.
TEST(TypeConstraintTest, DeepNestingOnSmallStacks) {
  OVPOLICY_SKIP_WITHOUT_SMALL_STACKS();
  // Few enough levels for the parser and for the type limit, so on the large stack nothing but the
  // full type is acceptable.
  const int n = 990;
  std::string src = "string";
  for (int i = 0; i < n; ++i) src = "list(" + src + ")";
  // Parsed and read on a large stack even for sanitizer builds, whose frames are larger.
  vyrsyntax::ExpressionResult parsed;
  // Declared outside the lambda so that the result is still there for the checks after RunOnStack
  // returns.
  TypeConstraintResult whole;
  ASSERT_TRUE(RunOnStack(64u << 20, [&] {
    parsed = vyrsyntax::ParseExpression(src, "t.vyr", vyr::kInitialPos);
    // The type is read only after a clean parse; otherwise `whole` stays empty and the assertion
    // below reports the parse errors.
    if (!parsed.Diags.HasErrors()) whole = TypeConstraintWithDefaults(*parsed.Expr);
  }));
  ASSERT_FALSE(parsed.Diags.HasErrors()) << parsed.Diags.Error();
  EXPECT_TRUE(whole.Diags.empty()) << whole.Diags.Error();
  ValueType t = whole.Type;
  int depth = 0;
  // Peels one list per step and stops at string, so the count shows that no level was lost or
  // replaced by the dynamic type.
  for (; t.IsList(); t = t.ElementType()) ++depth;
  EXPECT_EQ(depth, n);
  // 256 KiB and 128 KiB. The same parsed expression was read whole above, so an error here comes
  // from the check of the remaining stack and not from the depth limit.
  for (std::size_t stack : {256u << 10, 128u << 10}) {
    SCOPED_TRACE(stack);
    TypeConstraintResult cut;
    ASSERT_TRUE(RunOnStack(stack, [&] { cut = TypeConstraintWithDefaults(*parsed.Expr); }));
    // Checked first because the next line indexes the list; it also shows that running short of
    // stack is reported once and not again at each level on the way out.
    ASSERT_EQ(cut.Diags.size(), 1u);
    EXPECT_EQ(cut.Diags[0]->Detail, "The type specification is nested too deeply.");
  }
}

}  // namespace
}  // namespace ovpolicy::vyr::ext::typeexpr
