// Fuzz target: a JSON-form file. Its body is read with schemas made of its own property names
// (as attributes, and as blocks of zero to two labels, down into the blocks found), every
// attribute is evaluated (strings as templates) and read through the static views, the
// navigation answers offsets taken from the input, and the whole document is evaluated as one
// expression and written back to JSON text that reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "body_checks.h"
#include "check.h"
#include "fuzz_context.h"
#include "source_text.h"
#include "static_view_checks.h"
#include "unicode/utf8.h"
#include "value/json.h"
#include "value_checks.h"
#include "vyr/json/body.h"
#include "vyr/json/expression.h"
#include "vyr/json/file.h"
#include "vyr/json/node.h"
#include "vyr/json/parser.h"

namespace {

using namespace ovpolicy;
namespace json = vyr::json;
using fuzz::Expect;

// How many bodies get the schema reads, and how many expressions the static views.
constexpr std::size_t kSchemaBodies = 32;
constexpr std::size_t kViewBudget = 512;

// The property names of the objects that make up a body, each once, in source order.
std::vector<std::string> PropertyNames(const json::NodePtr& val) {
  std::vector<const json::ObjectVal*> objects;
  if (const json::ObjectVal* obj = json::AsObject(val)) objects.push_back(obj);
  if (const json::ArrayVal* arr = json::AsArray(val)) {
    for (const json::NodePtr& elem : arr->Values) {
      if (const json::ObjectVal* obj = json::AsObject(elem)) objects.push_back(obj);
    }
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const json::ObjectVal* obj : objects) {
    for (const json::ObjectAttr& a : obj->Attrs) {
      if (seen.emplace(a.Name).second) names.emplace_back(a.Name);
    }
  }
  return names;
}

// The schema of shape `shape` over `names`: 0 every name a required attribute; 1 to 3 every
// name a block type of 0 to 2 labels; 4 the names alternately attributes and block types of
// 0, 1 and 2 labels.
vyr::BodySchema SchemaOf(const std::vector<std::string>& names, int shape) {
  vyr::BodySchema schema;
  auto block = [&](const std::string& name, std::size_t labels) {
    vyr::BlockHeaderSchema entry{name, {}};
    for (std::size_t i = 0; i < labels; ++i)
      entry.LabelNames.push_back("label" + std::to_string(i));
    schema.Blocks.push_back(std::move(entry));
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (shape == 0) {
      schema.Attributes.push_back({names[i], true});
    } else if (shape < 4) {
      block(names[i], static_cast<std::size_t>(shape - 1));
    } else if (i % 2 == 0) {
      schema.Attributes.push_back({names[i], false});
    } else {
      block(names[i], (i / 2) % 3);
    }
  }
  return schema;
}

// The blocks one property holds when its name is a block type without labels: an object is
// one, an array one per element, anything else none.
std::size_t BlocksHeldBy(const json::NodePtr& val) {
  if (json::AsObject(val) != nullptr) return 1;
  if (const json::ArrayVal* arr = json::AsArray(val)) return arr->Values.size();
  return 0;
}

// Reads `root` and the bodies of the blocks found with every shape of schema, breadth first.
void ExpectSchemaReads(const std::shared_ptr<const json::Body>& root,
                       const fuzz::SourceText& text) {
  std::vector<std::shared_ptr<const json::Body>> todo{root};
  for (std::size_t next = 0; next < todo.size() && next < kSchemaBodies; ++next) {
    const json::Body& body = *todo[next];
    const std::vector<std::string> names = PropertyNames(body.Val());
    for (int shape = 0; shape <= 4; ++shape) {
      vyr::BodyContent content = fuzz::ExpectContent(body, SchemaOf(names, shape), text);
      if (shape == 0) {
        Expect(content.Attributes.size() == names.size(),
               "a schema of every name selects every name");
      }
      if (shape == 1 && json::AsObject(body.Val()) != nullptr) {
        std::size_t held = 0;
        for (const json::ObjectAttr& a : json::AsObject(body.Val())->Attrs)
          held += BlocksHeldBy(a.Value);
        Expect(content.Blocks.size() == held,
               "an object holds one block, an array one per element");
      }
      for (const auto& block : content.Blocks) {
        if (todo.size() >= kSchemaBodies) break;
        todo.push_back(std::dynamic_pointer_cast<const json::Body>(block->Body));
        Expect(todo.back() != nullptr, "a block of a JSON body has a JSON body");
      }
    }
  }
}

// The navigation: nothing outside the document, and a container that a top-level property or
// element holds is found under that name or index.
void ExpectNavigation(const vyr::FileNavigation& nav, const json::NodePtr& root,
                      std::string_view src) {
  const auto size = static_cast<std::int64_t>(src.size());
  Expect(nav.ContextString(-1).empty() && nav.ContextString(size + 1).empty(),
         "no context outside the document");
  auto isContainer = [](const json::NodePtr& v) {
    return json::AsObject(v) != nullptr || json::AsArray(v) != nullptr;
  };
  auto startsWith = [](const std::string& path, std::string_view head) {
    return path.compare(0, head.size(), head) == 0 &&
           (path.size() == head.size() || path[head.size()] == '.' || path[head.size()] == '[');
  };
  std::size_t asked = 0;
  if (const json::ObjectVal* obj = json::AsObject(root)) {
    for (const json::ObjectAttr& a : obj->Attrs) {
      if (!isContainer(a.Value) || asked++ == 16) continue;
      Expect(startsWith(nav.ContextString(a.Value->Range().Start.Byte), a.Name),
             "a property's container is found under its name");
    }
  } else if (const json::ArrayVal* arr = json::AsArray(root)) {
    for (std::size_t i = 0; i < arr->Values.size() && asked < 16; ++i) {
      if (!isContainer(arr->Values[i])) continue;
      ++asked;
      // Built up in steps: the one-expression form trips a false -Wrestrict in g++ 12.
      std::string index(1, '[');
      index += std::to_string(i);
      index += ']';
      Expect(startsWith(nav.ContextString(arr->Values[i]->Range().Start.Byte), index),
             "an element's container is found under its index");
    }
  }
  for (std::size_t i = 0; i < src.size() && i < 4096; i += 1 + src.size() / 16) {
    (void)nav.ContextString(static_cast<std::int64_t>(i));
  }
}

// The whole document as one expression: its value without a context is wholly known when it
// reports nothing, and its JSON text reads back, in both readers, as the same value.
void ExpectDocumentValue(std::string_view src, const fuzz::SourceText& inside) {
  json::ParseResult doc = json::ParseFileContent(src, "fuzz.json", vyr::kInitialPos);
  auto expr = json::Expression::New(doc.Root);
  std::size_t views = kViewBudget;
  fuzz::ExpectStaticViews(*expr, inside, views);
  fuzz::ExpectVariables(*expr, inside);
  vyr::ValueResult withCtx = expr->Value(ovpolicy::fuzz::FuzzContext());
  fuzz::ExpectValueIdentities(withCtx.Value);
  vyr::ValueResult plain = expr->Value(nullptr);
  fuzz::ExpectValueIdentities(plain.Value);
  if (doc.Diags.HasErrors() || plain.Diags.HasErrors()) return;

  Expect(plain.Value.IsWhollyKnown(), "a document without a context has a known value");
  value::Expected<std::string> text = value::ValueToJson(plain.Value);
  Expect(text.has_value(), "a document's value has JSON text");
  json::ParseResult again = json::ParseFileContent(*text, "again.json", vyr::kInitialPos);
  Expect(!again.Diags.HasErrors(), "a document's value's JSON text parses");
  vyr::ValueResult back = json::Expression::New(again.Root)->Value(nullptr);
  Expect(!back.Diags.HasErrors() && back.Value.RawEquals(plain.Value),
         "a document's value's JSON text reads back as the value");
  if (plain.Value.Depth() < value::kMaxValueJsonDepth) {
    value::Expected<value::TypedValue> implied = value::ValueFromJsonImplied(*text);
    Expect(implied.has_value() && implied->RawEquals(plain.Value),
           "the value reader reads a document's value's JSON text as the value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view src(reinterpret_cast<const char*>(data), size);
  json::FileResult parsed = json::Parse(src, "fuzz.json");
  if (!parsed.File || !parsed.File->Body) return 0;
  const fuzz::SourceText text(src, "fuzz.json");
  // The templates of strings are read from their decoded text, which is the source's own bytes
  // only where there are no escapes and every byte is UTF-8.
  const bool decoded = src.find('\\') != std::string_view::npos || !unicode::IsValidUtf8(src);
  const fuzz::SourceText inside(src, "fuzz.json", decoded);
  text.ExpectDiagnostics(parsed.Diags);

  vyr::AttributesResult attrs = parsed.File->Body->JustAttributes();
  text.ExpectDiagnostics(attrs.Diags);
  std::size_t views = kViewBudget;
  for (const auto& [name, attr] : attrs.Attributes) {
    for (const vyr::EvalContext* ctx :
         {ovpolicy::fuzz::FuzzContext(), static_cast<const vyr::EvalContext*>(nullptr)}) {
      vyr::ValueResult v = attr->Expr->Value(ctx);
      fuzz::ExpectValueIdentities(v.Value);
      inside.ExpectDiagnostics(v.Diags);
    }
    fuzz::ExpectStaticViews(*attr->Expr, inside, views);
  }

  ExpectSchemaReads(parsed.JsonBody, text);
  ExpectNavigation(*parsed.File->Nav, parsed.JsonBody->Val(), src);
  ExpectDocumentValue(src, inside);
  return 0;
}
