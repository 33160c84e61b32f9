/*
 * Checks the decoder by parsing short texts, or building nodes by hand, and comparing the filled
 * target or the exact error message. Record types list their fields in `LegacyFields`, and the
 * `Decode` helper joins parsing and decoding and turns success into an empty string. The cases go
 * from string, list and map fields through each kind of target to record tags, errors and deep
 * nesting. The last tests run the decoder on threads with chosen stack sizes to reach the stack
 * check.
 */
#include "vyr1/decode.h"

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vyr1/parse.h"

namespace ovpolicy::vyr1 {
namespace {

using Strings = std::optional<std::vector<std::string>>;
using StringMap = std::optional<std::map<std::string, std::string>>;

// Builds a token without the parser. Line and column matter just where a test compares a
// positioned message, so they default to 0.
token::Token Tok(token::Type type, std::string text, int line = 0, int column = 0) {
  token::Token tok;
  tok.Type = type;
  tok.Text = std::move(text);
  tok.Pos.Line = line;
  tok.Pos.Column = column;
  return tok;
}

ast::FilePtr Tree(std::string_view src) {
  auto file = parse(src);
  // `EXPECT_TRUE` is used because the fatal gtest assertions need a function returning void. A
  // text that fails to parse yields an empty file, so callers get a non-null pointer.
  EXPECT_TRUE(file.ok()) << src << ": " << (file.ok() ? "" : file.error().Message());
  return file.ok() ? file.value() : std::make_shared<ast::File>();
}

// Decodes `src` into `out`; returns the error text, or "" on success.
template <class T>
std::string Decode(std::string_view src, T* out) {
  auto err = DecodeObject(out, Tree(src));
  return err ? err->Message() : "";
}

// The records of the configuration road.
struct TokenBlock {
  // The smallest record: one required string, so a wrong value shows up directly as an error of
  // the string step.
  std::string token;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Token", "token", &TokenBlock::token)};
  }
};

struct MirrorBlock {
  std::string url;
  // The optional wrapper lets the tests tell a list that was never given from one given as `[]`.
  Strings include;
  Strings exclude;
  Strings decoded;
  static std::vector<FieldDescriptor> LegacyFields() {
    // The first argument is the name that `decodedFields` reports, and the tag gives the key in
    // the text. The two differ for `URL` and url.
    return {Field("URL", "url", &MirrorBlock::url),
            Field("Include", "include", &MirrorBlock::include),
            Field("Exclude", "exclude", &MirrorBlock::exclude),
            Field("Decoded", ",decodedFields", &MirrorBlock::decoded)};
  }
};

struct ServicesBlock {
  StringMap services;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Services", "services", &ServicesBlock::services)};
  }
};

// The configuration-road table, in both forms where the form matters.
TEST(DecodeConfigurationRoad, StringField) {
  struct Case {
    const char* src;
    std::string want;  // the value, or the error text
    bool fails;
  };
  const Case cases[] = {
      {"token = \"abc\"", "abc", false},
      {"{\"token\": \"abc\"}", "abc", false},
      {"token = 0x1F", "0x1F", false},
      {"{\"token\": 12}", "12", false},
      {"Token = \"a\"", "a", false},
      {"TOKEN = \"a\"", "a", false},
      {"token = \"a\"\ntoken = \"b\"", "b", false},
      {"tokn = \"a\"", "", false},
      {"token = <<EOF\nhi\nEOF\n", "hi\n", false},
      {"token = true", "At 1:9: root.token: unknown type for string *ast.LiteralType", true},
      {"{\"token\": false}", "At -: root.token: unknown type for string *ast.LiteralType", true},
      {"token = 1.5", "At 1:9: root.token: unknown type for string *ast.LiteralType", true},
      {"token = [\"a\"]", "At 1:9: root.token: unknown type for string *ast.ListType", true},
      {"{\"token\": [\"a\"]}", "At -: root.token: unknown type for string *ast.ListType", true},
      {"token {}", "At -: root.token: unknown type for string *ast.ObjectList", true},
      {"{\"token\": {}}", "At -: root.token: unknown type for string *ast.ObjectList", true},
      {"token = \"\\400\"", "unquote \"\\400\" err: invalid syntax", true},
      {"{\"token\": \"\\ud800\"}", "unquote \"\\ud800\" err: invalid syntax", true},
  };
  for (const Case& c : cases) {
    // Each row starts from a new record, so a value left by an earlier row cannot pass for a
    // result. The misspelt key tokn relies on this to show an untouched field.
    TokenBlock out;
    const std::string err = Decode(c.src, &out);
    if (c.fails) {
      EXPECT_EQ(err, c.want) << c.src;
    } else {
      EXPECT_EQ(err, "") << c.src;
      EXPECT_EQ(out.token, c.want) << c.src;
    }
  }
}

TEST(DecodeConfigurationRoad, ListOfStringsField) {
  struct Case {
    const char* src;
    Strings want;
    std::string err;
  };
  using V = std::vector<std::string>;
  // Repeated assignments append, and a single string is not promoted to a list. `want` is compared
  // for rows without an error; failing rows expect the field to be absent instead.
  const Case cases[] = {
      {"include = [\"a\", \"b\"]", V{"a", "b"}, ""},
      {"{\"include\": [\"a\", \"b\"]}", V{"a", "b"}, ""},
      {"include = [\"a\"]\ninclude = [\"b\", \"c\"]", V{"a", "b", "c"}, ""},
      {"include = []", V{}, ""},
      {"{\"include\": []}", V{}, ""},
      {"url = \"u\"", std::nullopt, ""},
      {"include = \"a\"", std::nullopt, "At 1:11: unknown slice type: *ast.LiteralType"},
      {"{\"include\": \"a\"}", std::nullopt, "At -: unknown slice type: *ast.LiteralType"},
      {"include = [\"a\", true]", V{"a"},
       "At 1:17: root.include[1]: unknown type for string *ast.LiteralType"},
  };
  for (const Case& c : cases) {
    MirrorBlock out;
    EXPECT_EQ(Decode(c.src, &out), c.err) << c.src;
    // The last row fails at its second element after "a" was already appended. That element went
    // into a working copy, so the field is still unset.
    if (c.err.empty()) {
      EXPECT_EQ(out.include, c.want) << c.src;
    } else {
      EXPECT_EQ(out.include, std::nullopt) << c.src << ": a failed list is not stored";
    }
  }
}

TEST(DecodeConfigurationRoad, MapFields) {
  ServicesBlock out;
  // The dot in the quoted key does not split it, and the map keeps the spelling of Modules, unlike
  // record fields, which match without regard to case.
  ASSERT_EQ(Decode("services = {\n  \"providers.v1\" = \"/p/\"\n  Modules = \"/m/\"\n}", &out), "");
  EXPECT_EQ(out.services,
            (std::map<std::string, std::string>{{"providers.v1", "/p/"}, {"Modules", "/m/"}}));

  ServicesBlock json;
  ASSERT_EQ(Decode("{\"services\": {\"providers.v1\": \"/p/\"}}", &json), "");
  EXPECT_EQ(json.services, (std::map<std::string, std::string>{{"providers.v1", "/p/"}}));

  // A map attribute and a block of the same name merge.
  ServicesBlock merged;
  // Both forms are exact matches of services and are decoded one after the other. The second finds
  // the map present and adds to it.
  ASSERT_EQ(Decode("services = { a = \"1\" }\nservices { b = \"2\" }", &merged), "");
  EXPECT_EQ(merged.services, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

  // A bare map from a block body: a key given twice keeps the later value.
  std::map<std::string, std::string> bare;
  // Each of these items has a single key, so the map step decodes a twice and stores "3" over "1".
  ASSERT_EQ(Decode("a = \"1\"\nb = \"2\"\na = \"3\"", &bare), "");
  EXPECT_EQ(bare, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));

  StringMap empty;
  // An empty text still has a root list. The map step finds no items in it and stores a present,
  // empty map, not an absent one.
  ASSERT_EQ(Decode("", &empty), "");
  EXPECT_EQ(empty, (std::map<std::string, std::string>{}));
}

TEST(DecodeConfigurationRoad, DecodedFieldsAreSortedOwnNames) {
  MirrorBlock out;
  // The field order in the text is url, exclude, include, so the result shows the sorting. The
  // empty list counts as decoded, and the unknown key other is ignored without an error.
  ASSERT_EQ(Decode("url = \"u\"\nexclude = [\"x\"]\ninclude = []\nother = 1", &out), "");
  EXPECT_EQ(out.decoded, (std::vector<std::string>{"Exclude", "Include", "URL"}));
  MirrorBlock none;
  // With nothing decoded the field is set to an empty list. It does not stay absent.
  ASSERT_EQ(Decode("other = 1", &none), "");
  EXPECT_EQ(none.decoded, std::vector<std::string>{});
}

// Every kind of target.
struct Scalars {
  // One member for each scalar kind with a decoding step of its own width, each starting at a
  // value that differs from what the test expects.
  bool b = false;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  long long i = 0;
  float f32 = 0;
  double f64 = 0;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("B", "b", &Scalars::b),       Field("I32", "i32", &Scalars::i32),
            Field("I64", "i64", &Scalars::i64), Field("I", "i", &Scalars::i),
            Field("F32", "f32", &Scalars::f32), Field("F64", "f64", &Scalars::f64)};
  }
};

TEST(DecodeKinds, Scalars) {
  Scalars s;
  // 0x100000005 is 2^32 + 5 and keeps 5 in 32 bits. -017 is octal, so -(8 + 7) = -15. The quoted
  // 0b1_01 is binary 101, or 5. f64 takes an integer literal and gets 2.0.
  ASSERT_EQ(
      Decode("b = true\ni32 = 0x100000005\ni64 = -017\ni = \"0b1_01\"\nf32 = 1.5\nf64 = 2", &s),
      "");
  EXPECT_TRUE(s.b);
  EXPECT_EQ(s.i32, 5);  // the low 32 bits
  EXPECT_EQ(s.i64, -15);
  EXPECT_EQ(s.i, 5);
  EXPECT_EQ(s.f32, 1.5f);
  EXPECT_EQ(s.f64, 2.0);

  struct Case {
    const char* src;
    const char* err;
  };
  // Wrong node types give a positioned message with the field's name, while text that cannot be
  // converted gives a bare one. 9223372036854775808 is 2^63, one more than the largest signed
  // 64-bit integer.
  const Case errors[] = {
      {"b = 1", "At 1:5: root.b: unknown type *ast.LiteralType"},
      {"b = \"true\"", "At 1:5: root.b: unknown type *ast.LiteralType"},
      {"i = [1]", "At 1:5: root.i: unknown type *ast.ListType"},
      {"i = 1.5", "At 1:5: root.i: unknown type *ast.LiteralType"},
      {"i = \"x\"", "invalid integer literal \"x\""},
      {"i = \"1__0\"", "invalid integer literal \"1__0\""},
      {"i = \"_1\"", "invalid integer literal \"_1\""},
      {"i = 9223372036854775808", "integer literal \"9223372036854775808\" is out of range"},
      {"i = \"\\400\"", "unquote \"\\400\" err: invalid syntax"},
      {"f64 = 1e999", "floating-point literal \"1e999\" is out of range"},
      {"f64 = \"1\"", "At 1:7: root.f64: unknown type *ast.LiteralType"},
      {"f64 {}", "At -: root.f64: unknown type *ast.ObjectList"},
  };
  for (const Case& c : errors) {
    Scalars out;
    EXPECT_EQ(Decode(c.src, &out), c.err) << c.src;
  }
  Scalars edge;
  // The same 2^63 is accepted with a minus sign, as it is the lowest value. Octal 17 is 15, and an
  // underscore right after the prefix 0x is allowed, so i32 becomes 15.
  ASSERT_EQ(Decode("i64 = \"-9223372036854775808\"\ni = \"0o17\"\ni32 = \"0x_F\"", &edge), "");
  EXPECT_EQ(edge.i64, INT64_MIN);
  EXPECT_EQ(edge.i, 15);
  EXPECT_EQ(edge.i32, 15);
  // The number token is re-read as a float, and a hexadecimal spelling is refused there even
  // though an integer field would take it.
  EXPECT_EQ(Decode("f32 = 0x10", &edge), "invalid floating-point literal \"0x10\"");
}

TEST(DecodeKinds, Dynamic) {
  using M = Dynamic::Map;
  using L = Dynamic::List;
  // Wraps a plain value into a `Dynamic`, so the expected trees below can be written as nested
  // literals.
  auto dyn = [](auto v) { return Dynamic{v}; };

  Dynamic attr;
  // Nothing encloses the root, so it becomes a plain map rather than a list of maps.
  ASSERT_EQ(Decode("a = 1", &attr), "");
  EXPECT_EQ(attr, dyn(M{{"a", dyn(1LL)}}));

  Dynamic block;
  // The block x lies inside a map, so its body becomes a list with one map, which leaves room for
  // further blocks named x.
  ASSERT_EQ(Decode("x { a = 1 }", &block), "");
  EXPECT_EQ(block, dyn(M{{"x", dyn(Dynamic::MapList{M{{"a", dyn(1LL)}}})}}));

  Dynamic mixed;
  // Covers each literal type in one list, a list inside a list, and a heredoc, whose text keeps
  // its final newline.
  ASSERT_EQ(Decode("l = [1, 2.5, \"s\", true, [<<EOF\nh\nEOF\n]]\nb = false", &mixed), "");
  EXPECT_EQ(mixed, dyn(M{{"l", dyn(L{dyn(1LL), dyn(2.5), dyn(std::string("s")), dyn(true),
                                     dyn(L{dyn(std::string("h\n"))})})},
                         {"b", dyn(false)}}));

  // Objects directly inside a list are maps; a repeated key merges into the held value.
  Dynamic inList;
  // The object sits directly in a list and becomes a map. For the second l, the entry starts as a
  // copy of the held list, and 2 is appended to it.
  ASSERT_EQ(Decode("l = [{ a = 1 }]\nl = [2]", &inList), "");
  EXPECT_EQ(inList, dyn(M{{"l", dyn(L{dyn(M{{"a", dyn(1LL)}}), dyn(2LL)})}}));

  // The JSON form flattens nested objects; the decoder sees blocks with labels.
  Dynamic json;
  ASSERT_EQ(Decode("{\"a\": {\"b\": {\"c\": 1}}}", &json), "");
  EXPECT_EQ(
      json,
      dyn(M{{"a", dyn(Dynamic::MapList{M{{"b", dyn(Dynamic::MapList{M{{"c", dyn(1LL)}}})}}})}}));

  // A held value decides: an integer stays an integer target.
  Dynamic held{std::string("old")};
  auto lit = std::make_shared<ast::LiteralType>(Tok(token::Type::Number, "7"));
  // The target already holds a string, so the string step runs and stores the number's text "7"
  // over "old".
  ASSERT_EQ(DecodeObject(&held, lit), std::nullopt);
  EXPECT_EQ(held, dyn(std::string("7")));

  // A literal of another token type, and nodes that are no values.
  Dynamic bad;
  // An identifier token is a literal node with no matching value type. The message comes from the
  // inner switch and includes the position 1:5.
  auto ident = std::make_shared<ast::LiteralType>(Tok(token::Type::Ident, "x", 1, 5));
  EXPECT_EQ(DecodeObject(&bad, ident)->Message(),
            "At 1:5: root: cannot decode into interface: *ast.LiteralType");
  // Item and key nodes fall to the outer default, whose message has no position at all, not even
  // "At -".
  EXPECT_EQ(DecodeObject(&bad, std::make_shared<ast::ObjectItem>())->Message(),
            "root: cannot decode into interface: *ast.ObjectItem");
  EXPECT_EQ(DecodeObject(&bad, std::make_shared<ast::ObjectKey>())->Message(),
            "root: cannot decode into interface: *ast.ObjectKey");
}

struct WithNode {
  // Receives the node itself, so the test can look at its kind and members without any decoding of
  // them.
  ast::NodePtr raw;
  std::string name;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Raw", "raw", &WithNode::raw), Field("Name", "name", &WithNode::name)};
  }
};

TEST(DecodeKinds, NodeIsKept) {
  WithNode out;
  // A neighbouring ordinary field is decoded in the same pass, which shows that keeping a node
  // does not disturb the rest of the record.
  ASSERT_EQ(Decode("raw = [1, 2]\nname = \"n\"", &out), "");
  ASSERT_NE(out.raw, nullptr);
  ASSERT_EQ(out.raw->Kind(), ast::Kind::ListType);
  EXPECT_EQ(std::static_pointer_cast<ast::ListType>(out.raw)->List.size(), 2u);
  EXPECT_EQ(out.name, "n");
}

struct Inner {
  std::string v;
  static std::vector<FieldDescriptor> LegacyFields() { return {Field("V", "v", &Inner::v)}; }
};

struct Maps {
  // The optional map can be absent and is then built aside, while `numbers` is always present and
  // is filled in place.
  std::optional<std::map<std::string, Inner>> records;
  std::map<std::string, std::int64_t> numbers;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Records", "r", &Maps::records), Field("Numbers", "n", &Maps::numbers)};
  }
};

TEST(DecodeKinds, Maps) {
  Maps out;
  // Matching r removes that key and leaves a, b and a as the map's keys. The second a starts from
  // the stored record and overwrites its v with "3", so two entries remain. The two forms of n
  // merge into one map.
  ASSERT_EQ(
      Decode("r a { v = \"1\" }\nr b { v = \"2\" }\nr a { v = \"3\" }\nn = { x = 1 }\nn { y = 2 }",
             &out),
      "");
  EXPECT_EQ(out.records->size(), 2u);
  EXPECT_EQ(out.records->at("a").v, "3");
  EXPECT_EQ(out.records->at("b").v, "2");
  EXPECT_EQ(out.numbers, (std::map<std::string, std::int64_t>{{"x", 1}, {"y", 2}}));

  struct Case {
    const char* src;
    const char* err;
  };
  // The scalar and list rows fail in the map step itself, with the node type in parentheses. The
  // row with r shows the path growing by one name per level, up to root.r.x.v.
  const Case errors[] = {
      {"n = 1", "At 1:5: root.n: not an object type for map (*ast.LiteralType)"},
      {"n = [1]", "At 1:5: root.n: not an object type for map (*ast.ListType)"},
      {"n { x = \"a\" }", "invalid integer literal \"a\""},
      {"n { \"\\400\" = 1 }", "unquote \"\\400\" err: invalid syntax"},
      {"r x { v = [] }", "At 1:11: root.r.x.v: unknown type for string *ast.ListType"},
  };
  for (const Case& c : errors) {
    Maps m;
    EXPECT_EQ(Decode(c.src, &m), c.err) << c.src;
  }

  // An item without keys (what filtering leaves of an exact match) has no key for the map.
  auto list = std::make_shared<ast::ObjectList>();
  auto item = std::make_shared<ast::ObjectItem>();
  // The literal's position 2:3 does not appear in the message, because the missing key is reported
  // at the list's position.
  item->Val = std::make_shared<ast::LiteralType>(Tok(token::Type::Number, "1", 2, 3));
  list->Add(item);
  std::map<std::string, std::int64_t> m;
  EXPECT_EQ(DecodeObject(&m, list)->Message(), "At -: root: map must have string keys");

  // Entries added to a map the target already held stay when a later entry fails.
  std::map<std::string, std::int64_t> existing{{"old", 1}};
  // The entry a is put into the caller's own map before b fails, so both old and a are expected
  // afterwards.
  EXPECT_EQ(Decode("a = 2\nb = \"x\"", &existing), "invalid integer literal \"x\"");
  EXPECT_EQ(existing, (std::map<std::string, std::int64_t>{{"old", 1}, {"a", 2}}));
  // A new map is stored only when all of it decodes.
  std::optional<std::map<std::string, std::int64_t>> fresh;
  EXPECT_EQ(Decode("a = 2\nb = \"x\"", &fresh), "invalid integer literal \"x\"");
  EXPECT_EQ(fresh, std::nullopt);
}

struct Pointers {
  // One pointer to a record and one to a scalar, so the pointer step is tried with both sorts of
  // element.
  std::shared_ptr<Inner> inner;
  std::shared_ptr<std::string> text;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Inner", "inner", &Pointers::inner), Field("Text", "text", &Pointers::text)};
  }
};

TEST(DecodeKinds, Pointers) {
  Pointers out;
  ASSERT_EQ(Decode("inner { v = \"a\" }\ntext = \"t\"", &out), "");
  ASSERT_NE(out.inner, nullptr);
  EXPECT_EQ(out.inner->v, "a");
  EXPECT_EQ(*out.text, "t");

  // A failed element is not pointed at, and the old element is left as it was.
  auto old = out.inner;
  EXPECT_EQ(Decode("inner { v = true }", &out),
            "At 1:13: root.inner.v: unknown type for string *ast.LiteralType");
  EXPECT_EQ(out.inner, old);
  EXPECT_EQ(old->v, "a");
}

struct Block {
  // Filled from the block's label and not from an entry in its body: `block a { ... }` gives "a".
  std::string name;
  std::string v;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Name", ",key", &Block::name), Field("V", "v", &Block::v)};
  }
};

struct Lists {
  // Three element forms: records, pointers to records, and scalars behind an optional list. The
  // first two go through `expandObject`.
  std::vector<Block> blocks;
  std::vector<std::shared_ptr<Block>> pointers;
  std::optional<std::vector<std::int32_t>> numbers;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Field("Blocks", "block", &Lists::blocks), Field("Pointers", "ptr", &Lists::pointers),
            Field("Numbers", "numbers", &Lists::numbers)};
  }
};

TEST(DecodeKinds, Lists) {
  Lists out;
  // Each labelled block is one list element and keeps its item, which supplies the name. The
  // second numbers line is appended to the first.
  ASSERT_EQ(Decode("block a { v = \"1\" }\nblock b { v = \"2\" }\nptr c { v = \"3\" }\nnumbers = "
                   "[1, 2]\nnumbers = [3]",
                   &out),
            "");
  ASSERT_EQ(out.blocks.size(), 2u);
  EXPECT_EQ(out.blocks[0].name, "a");
  EXPECT_EQ(out.blocks[0].v, "1");
  EXPECT_EQ(out.blocks[1].name, "b");
  ASSERT_EQ(out.pointers.size(), 1u);
  EXPECT_EQ(out.pointers[0]->name, "c");
  EXPECT_EQ(out.numbers, (std::vector<std::int32_t>{1, 2, 3}));

  // The same blocks from the JSON form, where a list of objects is a repeated block.
  Lists json;
  // Three elements are expected: one for a, and one for each of the two objects under b.
  ASSERT_EQ(Decode("{\"block\": {\"a\": {\"v\": \"1\"}, \"b\": [{\"v\": \"2\"}, {\"v\": \"3\"}]}}",
                   &json),
            "");
  ASSERT_EQ(json.blocks.size(), 3u);
  EXPECT_EQ(json.blocks[0].name, "a");
  EXPECT_EQ(json.blocks[1].name, "b");
  EXPECT_EQ(json.blocks[2].v, "3");

  // A failing element leaves the list as it was.
  Lists partial;
  // The preset 9 would show a stray append: 1 is decoded before "x" fails, yet the list must still
  // hold just 9.
  partial.numbers = std::vector<std::int32_t>{9};
  EXPECT_EQ(Decode("numbers = [1, \"x\"]", &partial), "invalid integer literal \"x\"");
  EXPECT_EQ(partial.numbers, (std::vector<std::int32_t>{9}));

  // A key asked for where there is no item to take it from.
  Lists listOfObjects;
  // An object in a list literal has no item and therefore no key, so the field `Name`, tagged
  // `key`, makes the record fail.
  EXPECT_EQ(Decode("block = [{ v = \"1\" }]", &listOfObjects),
            "At 1:12: root.block[0]: Name asked for 'key', impossible");
}

TEST(DecodeKinds, ExpandObjectUndoesOneFlatteningLevel) {
  struct Leaf {
    std::string k;
    static std::vector<FieldDescriptor> LegacyFields() { return {Field("K", "k", &Leaf::k)}; }
  };
  struct Mid {
    std::string name;
    // Tagged b, so it is filled only if b is turned back from a key into an entry inside the
    // element.
    std::vector<Leaf> leaves;
    static std::vector<FieldDescriptor> LegacyFields() {
      return {Field("Name", ",key", &Mid::name), Field("Leaves", "b", &Mid::leaves)};
    }
  };
  struct Top {
    std::vector<Mid> mids;
    static std::vector<FieldDescriptor> LegacyFields() { return {Field("Mids", "x", &Top::mids)}; }
  };
  // x > a > b > {k: 1} flattens to one item with the keys x, a and b.
  auto file = Tree("{\"x\": {\"a\": {\"b\": {\"k\": \"1\"}}}}");
  Top out;
  // Matching x leaves the keys a and b. With two keys and a record element, the item is rebuilt as
  // a holding b, so a becomes the name and b the leaf with k = "1".
  ASSERT_EQ(DecodeObject(&out, file), std::nullopt);
  ASSERT_EQ(out.mids.size(), 1u);
  EXPECT_EQ(out.mids[0].name, "a");
  ASSERT_EQ(out.mids[0].leaves.size(), 1u);
  EXPECT_EQ(out.mids[0].leaves[0].k, "1");
  // The tree's item lost its first key in place.
  auto root = ast::As<ast::ObjectList>(file->Node);
  ASSERT_EQ(root->Items.size(), 1u);
  // All three keys x, a and b are expected on the file's own item after the decode.
  EXPECT_EQ(root->Items[0]->Keys.size(), 3u);

  // Native: an element item with the keys m and a becomes the item a inside an object.
  auto native = Tree("x m a { b { k = \"2\" } }");
  Top n;
  // Matching x leaves m and a, so m is the name and a becomes an entry of the element. Here b lies
  // one level further down, below a, and the test compares just the name.
  ASSERT_EQ(DecodeObject(&n, native), std::nullopt);
  ASSERT_EQ(n.mids.size(), 1u);
  EXPECT_EQ(n.mids[0].name, "m");
}

struct Base {
  // Used twice in `Options`, once squashed and once not, so the same key a has to reach two
  // different objects.
  std::string a;
  static std::vector<FieldDescriptor> LegacyFields() { return {Field("A", "a", &Base::a)}; }
};

struct Options {
  Base base;    // squashed: its fields read as the outer record's own
  Base nested;  // embedded without squash: a field named "Nested"
  // The members set to "kept" must not be written. The text supplies a value for each of them, so
  // a wrong write would be visible.
  std::string skip = "kept";
  std::string hidden = "kept";
  std::string unused = "kept";
  std::string b;
  Strings decoded;
  static std::vector<FieldDescriptor> LegacyFields() {
    return {Embedded("Base", ",squash", &Options::base),
            Embedded("Nested", "", &Options::nested),
            Field("Skip", "-", &Options::skip),
            Hidden(Field("hidden", "hidden", &Options::hidden)),
            Field("Unused", ",unusedKeys", &Options::unused),
            Field("B", "", &Options::b),
            Field("Decoded", ",decodedFields", &Options::decoded)};
  }
};

TEST(DecodeRecords, TagOptions) {
  Options out;
  // The outer a belongs to the squashed base and the inner a to `nested`. B has an empty tag, so
  // its own name serves as the key and matches b.
  ASSERT_EQ(Decode("a = \"1\"\nnested { a = \"2\" }\nskip = \"x\"\nhidden = \"x\"\nunused = "
                   "\"x\"\nb = \"3\"",
                   &out),
            "");
  EXPECT_EQ(out.base.a, "1");
  EXPECT_EQ(out.nested.a, "2");
  EXPECT_EQ(out.skip, "kept");
  EXPECT_EQ(out.hidden, "kept");
  EXPECT_EQ(out.unused, "kept");
  EXPECT_EQ(out.b, "3");
  // The squashed base contributes its field `A` and not its own name. The a inside `nested` is
  // missing because each record collects only the names decoded at its own level.
  EXPECT_EQ(out.decoded, (std::vector<std::string>{"A", "B", "Nested"}));
}

TEST(DecodeRecords, TagParts) {
  struct Tagged {
    // Tagged with an option that has extra text after it, so the field is neither filled from an
    // item's key nor skipped.
    std::string x;
    std::string y;
    std::string z;
    static std::vector<FieldDescriptor> LegacyFields() {
      // An option followed by more text is no option: the key name still counts.
      return {Field("X", "xx,key,more", &Tagged::x), Field("Y", ",squash", &Tagged::y),
              Field("Z", "-,key", &Tagged::z)};
    }
  };
  Tagged out;
  // `squash` has no effect on a field that is not embedded, so Y is read under its own name. Z
  // begins with "-" and stays empty although the text contains z.
  ASSERT_EQ(Decode("xx = \"1\"\nY = \"2\"\nz = \"3\"", &out), "");
  EXPECT_EQ(out.x, "1");
  EXPECT_EQ(out.y, "2");
  EXPECT_EQ(out.z, "");
}

TEST(DecodeRecords, Errors) {
  struct BadEmbed {
    // A string marked as embedded, which the decoder refuses because only records can be embedded.
    std::string s;
    static std::vector<FieldDescriptor> LegacyFields() { return {Embedded("S", "", &BadEmbed::s)}; }
  };
  BadEmbed be;
  // The error is raised while the fields are gathered, before any key is matched, so the unrelated
  // entry x = 1 is enough to trigger it.
  EXPECT_EQ(Decode("x = 1", &be), "At 1:1: S: unsupported type to struct: string");

  struct Unknown {
    // Types that can be described but have no decoding step. The error names their kind, and the
    // field's value plays no part in it.
    std::int8_t small = 0;
    unsigned long long u = 0;
    std::array<std::string, 2> arr;
    static std::vector<FieldDescriptor> LegacyFields() {
      return {Field("Small", "small", &Unknown::small), Field("U", "u", &Unknown::u),
              Field("Arr", "arr", &Unknown::arr)};
    }
  };
  // One object serves all four calls, since the unknown kinds fail before anything is stored.
  Unknown u;
  EXPECT_EQ(Decode("small = 1", &u), "At 1:9: root.small: unknown kind to decode into: int8");
  EXPECT_EQ(Decode("u = 1", &u), "At 1:5: root.u: unknown kind to decode into: uint");
  EXPECT_EQ(Decode("arr = [\"a\"]", &u), "At 1:7: root.arr: unknown kind to decode into: array");
  EXPECT_EQ(Decode("{\"arr\": [\"a\"]}", &u), "At -: root.arr: unknown kind to decode into: array");

  struct Holder {
    Inner inner;
    static std::vector<FieldDescriptor> LegacyFields() {
      return {Field("Inner", "inner", &Holder::inner)};
    }
  };
  Holder h;
  EXPECT_EQ(Decode("inner = [1]", &h),
            "At 1:9: root.inner: not an object type for struct (*ast.ListType)");
  // A literal given with its item reads as the item itself, so the field finds its own key.
  Inner direct;
  auto lit = Tree("v = \"x\"");
  auto item = ast::As<ast::ObjectList>(lit->Node)->Items[0];
  // The item, not the literal alone, is passed here. The record step wraps it in a list, where the
  // field v finds its key. The bare literal two lines down has no key to offer and fails.
  ASSERT_EQ(DecodeObject(&direct, item), std::nullopt);
  EXPECT_EQ(direct.v, "x");
  EXPECT_EQ(DecodeObject(&direct, item->Val)->Message(),
            "At 1:5: root: not an object type for struct (*ast.LiteralType)");

  // Keys that cannot be unquoted fail the filtering of the record's fields.
  Inner bad;
  EXPECT_EQ(Decode("\"\\777\" = 1", &bad), "unquote \"\\777\" err: invalid syntax");

  // Fields decoded before a failure keep their values.
  Scalars partial;
  // Fields are decoded in the order of their descriptors, so b is stored before i32 fails.
  EXPECT_EQ(Decode("b = true\ni32 = \"x\"", &partial), "invalid integer literal \"x\"");
  EXPECT_TRUE(partial.b);

  // The null check comes before the tree is used. `T` is spelled out because it cannot be deduced
  // from `nullptr`.
  EXPECT_EQ(DecodeObject<Inner>(nullptr, lit)->Message(), "result must be a pointer");
}

// A long run of keys is a deep chain of blocks: it fails cleanly, for every kind of target.
TEST(DecodeRecords, DeepKeyChainsFailInsteadOfOverflowing) {
  // Builds one block with the given number of labels. Each label with its space takes 18
  // characters, which the columns expected below depend on.
  auto chain = [](int keys) {
    std::string src;
    for (int i = 0; i < keys; ++i) src += "filesystem_mirror ";
    return src + "{ path = \"p\" }";
  };
  const std::string kDeep = "At 1:1: decoding nested deeper than 2000 levels";
  Dynamic dyn;
  // 100000 keys exceed the 2000 levels available at the root, so the item is refused before any of
  // its keys is taken apart. A map target takes the same path.
  EXPECT_EQ(Decode(chain(100000), &dyn), kDeep);
  std::map<std::string, Dynamic> map;
  EXPECT_EQ(Decode(chain(100000), &map), kDeep);
  struct Mirrors {
    std::vector<Dynamic> mirrors;
    static std::vector<FieldDescriptor> LegacyFields() {
      return {Field("Mirrors", "filesystem_mirror", &Mirrors::mirrors)};
    }
  };
  Mirrors rec;  // the field takes the first key: the rest start at the second
  // The field uses up the first key, and the remaining 99999 still exceed the limit. The reported
  // item starts at its second label, in column 18 + 1 = 19.
  EXPECT_EQ(Decode(chain(100000), &rec), "At 1:19: decoding nested deeper than 2000 levels");
  // Chains that fit are decoded.
  Dynamic fits;
  // In a `Dynamic`, each key costs two levels, one for the map entry and one for the list element,
  // so 500 keys need about 1000 of the 2000.
  EXPECT_EQ(Decode(chain(500), &fits), "");
}

// Runs `fn` on a thread with a stack of `bytes` and waits for it.
void OnStack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // `fn` is passed by address, which holds because the join below waits for the thread before this
  // function returns. The cast removes `const` for the C interface, and `run` puts it back.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// A text nested as deep as the parser allows decodes where the stack has room for it, and fails
// cleanly where it has not.
TEST(DecodeRecords, DeepTreesDecodeOrFailCleanly) {
  std::string nested;
  // Each of the 999 blocks takes two levels, so the innermost map is at depth 1998 and b at 1999.
  // The level limit is just respected, and a failure can only come from the stack.
  for (int i = 0; i < 999; ++i) nested += "a {";
  nested += "b = 1" + std::string(999, '}');
  // Parsing is done on the test's own thread, so the small stack below has to carry the decoding
  // and nothing else.
  auto file = Tree(nested);
  // A start value that no decode produces, so a thread that did not run cannot be taken for a
  // success.
  std::string roomy = "unset";
  std::string tight = "unset";
  // A second decode on each thread reads the stack that thread learnt on its first.
  std::string roomyAgain = "unset";
  std::string tightAgain = "unset";
  auto decode = [&](std::string& out) {
    Dynamic deep;
    auto err = DecodeObject(&deep, file);
    out = err ? err->Message() : "";
  };
  // 512 MiB, ample room for the full depth, so both decodes must succeed.
  OnStack(512u << 20, [&] {
    decode(roomy);
    decode(roomyAgain);
  });
  // 512 KiB, of which the decoder keeps 256 KiB free as its margin. The remaining half is too
  // little for the 1999 levels.
  OnStack(512u << 10, [&] {
    decode(tight);
    decode(tightAgain);
  });
  EXPECT_EQ(roomy, "");
  EXPECT_EQ(roomyAgain, "");
  // The position at which the stack runs out depends on frame sizes, so the test looks for the
  // message and leaves the place open.
  EXPECT_NE(tight.find(": decoding nested too deeply for the stack"), std::string::npos) << tight;
  // The second decode starts from the same frames with the same remembered floor, so it has to
  // stop at the same node with the same text.
  EXPECT_EQ(tightAgain, tight);
}

}  // namespace
}  // namespace ovpolicy::vyr1
