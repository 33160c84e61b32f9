/*
 * Tests the JSON parser by printing trees in a compact text form and comparing it with the
 * expected text or error message. Show prints a tree, and Parsed runs the full or the shallow
 * parse and gives either that print or the error. The cases cover spans, error offsets, what a
 * shallow parse leaves out, and the nesting bound. A sweep over damaged documents checks that
 * shallow and full parses accept and reject the same inputs.
 */
#include "jsondoc/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovpolicy::jsondoc {
namespace {

// A compact form of a tree: type letter, span, then children.
std::string Show(const Value& v) {
  // The letters are indexed by the enumerator's value, so they must stay in the order of Type:
  // null, bool, number, string, array, object.
  std::string out = std::string(1, "nbNsao"[static_cast<int>(v.Type)]) + std::to_string(v.Begin) +
                    "-" + std::to_string(v.End);
  // The "=" is printed even when the text is empty, which is how a value kept only as type and
  // span shows up, as in "s30-33=".
  if (v.Type == Type::String || v.Type == Type::Number || v.Type == Type::Bool) out += "=" + v.Text;
  if (v.Type == Type::Array) {
    out += "[";
    for (const Value& i : v.Items) out += Show(i) + " ";
    out += "]";
  }
  if (v.Type == Type::Object) {
    out += "{";
    for (const Member& m : v.Members) out += m.Key + ":" + Show(m.Value) + " ";
    out += "}";
  }
  return out;
}

// The default depth selects Parse; any depth up to kMaxDepth goes through ParseShallow.
std::string Parsed(const std::string& doc, int keepDepth = kMaxDepth + 1) {
  auto r = keepDepth > kMaxDepth ? Parse(doc) : ParseShallow(doc, keepDepth);
  return r.ok() ? Show(r.value()) : "error: " + r.error().Message();
}

TEST(DocumentTest, TreesWithSpans) {
  struct Case {
    std::string doc, want;
  };
  // Spans count source bytes, quotes and escapes included: the string at 4-9 takes five bytes but
  // decodes to two characters. The third case shows that both members of a repeated key are kept.
  const std::vector<Case> cases = {
      {" null ", "n1-5"},
      {"[1, \"a\\n\", true]", "a0-16[N1-2=1 s4-9=a\n b11-15=true ]"},
      {"{\"k\": {\"x\": []}, \"k\": false}", "o0-28{k:o6-15{x:a12-14[] } k:b22-27=false }"},
      {"\t{}\n", "o1-3{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.doc), c.want) << c.doc;
  const std::string doc = R"({"a": {"b": [1, 2]}})";
  auto r = Parse(doc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Members[0].Value.Raw(doc), R"({"b": [1, 2]})");
}

TEST(DocumentTest, Errors) {
  struct Case {
    std::string doc, want;
  };
  const std::vector<Case> cases = {
      {"", "error: unexpected end of JSON input"},
      {"{\"a\" 1}", "error: invalid character \"1\" at offset 5"},
      {"[1,]", "error: invalid character \"]\" at offset 3"},
      {"{\"a\":1,}", "error: invalid character \"}\" at offset 7"},
      {"{1:2}", "error: invalid character \"1\" at offset 1"},
      {"[1 2]", "error: invalid character \"2\" at offset 3"},
      {"{} x", "error: invalid character \"x\" after top-level value at offset 3"},
      {"1 2", "error: invalid character \"2\" after top-level value at offset 2"},
      {"[", "error: unexpected end of JSON input"},
      {"]", "error: invalid character \"]\" at offset 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.doc), c.want) << c.doc;
    // Values that are only checked fail the same way.
    for (int keep : {0, 1}) EXPECT_EQ(Parsed(c.doc, keep), c.want) << c.doc << " at " << keep;
  }
  // These mistakes lie inside level 2 values, so at depth 1 it is Skip that must find them, at the
  // same offsets the tree parse would give.
  EXPECT_EQ(Parsed("[[1, 2 3]]", 1), "error: invalid character \"3\" at offset 7");
  EXPECT_EQ(Parsed("{\"a\": {\"b\" 1}}", 1), "error: invalid character \"1\" at offset 11");
  EXPECT_EQ(Parsed("{\"a\": {\"b\": 1,}}", 1), "error: invalid character \"}\" at offset 14");
}

TEST(DocumentTest, ShallowKeepsTypesAndSpansBelowItsDepth) {
  const std::string doc = R"({"a": {"b": [1, "x\n"]}, "c": "y", "d": 2.5, "e": null, "f": true})";
  // Level 2 values are kept as type and span; their text, items and members are left out.
  EXPECT_EQ(Parsed(doc, 1), "o0-66{a:o6-23{} c:s30-33= d:N40-43= e:n50-54 f:b61-65= }");
  // One level deeper the members' text is back, while b, an array at level 3, still shows no
  // items.
  EXPECT_EQ(Parsed(doc, 2),
            "o0-66{a:o6-23{b:a12-22[] } c:s30-33=y d:N40-43=2.5 e:n50-54 f:b61-65=true }");
  auto r = ParseShallow(doc, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().Members[0].Value.Raw(doc), R"({"b": [1, "x\n"]})");
  // The deepest values, the elements of b, are at level 4, so keeping four levels equals the full
  // tree.
  EXPECT_EQ(Parsed(doc, 4), Parsed(doc));
}

// Every cut and every one-byte change of a document parses, or fails, the same way whatever the
// depth it is kept to: the checks of the values left out are those of the tree.
TEST(DocumentTest, ShallowFailsWhereTheTreeFails) {
  const std::string doc =
      R"({"provider": ["object", {"a": "string"}, ["a"]], "resources": {"x": ["list", )"
      R"("bool"], "y": {"z": [1, -2.5e3, true, false, null, "\u00e9\n"]}}, "data_sources": []})";
  const std::string bytes = "{}[]:,\" 0-e.tfnx\\";
  // Comparing messages and not just success makes the offsets have to agree as well.
  auto verdict = [](const errors::Result<Value>& r) {
    return r.ok() ? std::string("ok") : r.error().Message();
  };
  std::vector<std::string> inputs;
  // The bound is inclusive, so the cuts run from the empty text to the whole document.
  for (std::size_t i = 0; i <= doc.size(); ++i) inputs.push_back(doc.substr(0, i));
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char c : bytes) {
      std::string changed = doc;
      changed[i] = c;
      inputs.push_back(changed);
    }
  }
  int failures = 0;
  for (const std::string& in : inputs) {
    const std::string want = verdict(Parse(in));
    failures += want == "ok" ? 0 : 1;
    for (int keep : {0, 1, 2, 3}) {
      auto shallow = ParseShallow(in, keep);
      ASSERT_EQ(verdict(shallow), want) << in << " at " << keep;
      if (shallow.ok()) {
        // The end comes from the closing token, which Skip finds at depth 0 and Array or Object at
        // the other depths.
        EXPECT_EQ(shallow.value().End, Parse(in).value().End) << in;
      }
    }
  }
  // Guards the sweep itself: if most inputs parsed, the error paths would hardly be compared.
  EXPECT_GT(failures, static_cast<int>(inputs.size() / 2));  // most changes break the document
}

TEST(DocumentTest, NestingIsBounded) {
  // nested(2) is "[[]]", so n is the level of the innermost array.
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(Parse(nested(kMaxDepth)).ok());
  auto deep = Parse(nested(kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().Message(), "JSON nesting is deeper than 256 levels");
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_FALSE(Parse(std::string(1000000, '{')).ok());
  // This run hits the bound at its 257th bracket; a run of "{" already fails at the second brace,
  // where a key must stand.
  EXPECT_FALSE(Parse(std::string(1000000, '[')).ok());
  // Checked values have the same bound.
  EXPECT_TRUE(ParseShallow(nested(kMaxDepth), 1).ok());
  // Skip has its own depth check, which this exercises, as only the outermost array is read by
  // Array.
  auto shallow = ParseShallow(nested(kMaxDepth + 1), 1);
  ASSERT_FALSE(shallow.ok());
  EXPECT_EQ(shallow.error().Message(), "JSON nesting is deeper than 256 levels");
  EXPECT_FALSE(ParseShallow(std::string(1000000, '{'), 1).ok());
}

}  // namespace
}  // namespace ovpolicy::jsondoc
